// Replay of received change records through the batch engine into a file database, against a raw prepared
// INSERT of the same change-record rows in one transaction, both measured in the same run.

#include "core/domain/services/runtime/hlc_clock.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/changelog_replay/changelog_replay_repository_impl.h"
#include "core/shared/changelog_replay/handlers/table_handler_registry.h"
#include "core/util/isolate_runner.h"
#include "core/util/wall_clock.h"
#include "features/user/data/storage/owner_user_id_storage_impl.h"
#include "qt_benchmark_main.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace tovrin {
namespace {

const QString kProject = QString(26, QLatin1Char('p'));
const QString kUser = QString(26, QLatin1Char('u'));
const QString kDevice = QString(26, QLatin1Char('d'));
const QString kHash = QString(64, QLatin1Char('f'));
const DateTime kStart = DateTime::utc(2026, 3, 5, 9);

QString id26(QChar kind, qint64 n) {
    return QString(kind) + QStringLiteral("%1").arg(n, 25, 10, QLatin1Char('0'));
}

// Ten records per node: name and type, two general data rows of key/value/nodeId, then two updates.
QList<ChangelogEntry> makeBatch(int records) {
    QList<ChangelogEntry> entries;
    entries.reserve(records);
    auto push = [&](ChangelogActionType action, const QString& objectType, const QString& objectId,
                    const QString& field, const QString& value) {
        const qint64 index = entries.size() + 1;
        ChangelogEntry e;
        e.id = id26(QLatin1Char('c'), index);
        e.projectId = kProject;
        e.userId = kUser;
        e.originDeviceId = kDevice;
        e.actionType = action;
        e.objectType = objectType;
        e.objectId = objectId;
        e.localIndex = index;
        e.fieldName = field;
        e.afterValue = value;
        e.hash = kHash;
        e.createdAt = DateTime::fromSecondsSinceEpoch(kStart.secondsSinceEpoch() + index, true);
        entries << e;
    };
    const QString nodes = QStringLiteral("nodes");
    const QString general = QStringLiteral("general_data");
    for (qint64 n = 0; entries.size() < records; ++n) {
        const QString node = id26(QLatin1Char('n'), n);
        push(ChangelogActionType::add, nodes, node, QStringLiteral("name"), QStringLiteral("Pump %1").arg(n));
        push(ChangelogActionType::add, nodes, node, QStringLiteral("type"), QStringLiteral("item"));
        for (qint64 g = 0; g < 2; ++g) {
            const QString data = id26(QLatin1Char('g'), n * 2 + g);
            push(ChangelogActionType::add, general, data, QStringLiteral("key"), QStringLiteral("Key %1").arg(g));
            push(ChangelogActionType::add, general, data, QStringLiteral("value"), QStringLiteral("Value %1").arg(n));
            push(ChangelogActionType::add, general, data, QStringLiteral("node_id"), node);
        }
        push(ChangelogActionType::update, nodes, node, QStringLiteral("name"),
             QStringLiteral("Pump %1 (moved)").arg(n));
        push(ChangelogActionType::update, general, id26(QLatin1Char('g'), n * 2), QStringLiteral("value"),
             QStringLiteral("Value %1 (read)").arg(n));
    }
    entries.resize(records);
    return entries;
}

// A migrated database file holding the user and project the records belong to.
void createDatabaseFile(const QString& path) {
    db::Database::Options options;
    options.path = path;
    options.migrationServices = [] { return db::MigrationServices(); };
    db::Database database(options);
    database.insert(db::UsersCompanion::insert(kUser, QStringLiteral("Ada"), QStringLiteral("ada"),
                                               QStringLiteral("ada@example.org"), kStart, kStart));
    database.insert(db::ProjectsCompanion::insert(kProject, QStringLiteral("Plant"), kUser, kStart, kStart));
}

template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::optional<T>& value, std::exception_ptr& error, QEventLoop& loop) {
    try {
        value.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    loop.quit();
}

// Runs the task to completion on a nested event loop (the sort may run on a worker).
template <typename T>
T await(QCoro::Task<T>&& task) {
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr error;
    auto runner = capture(std::move(task), value, error, loop);
    if (!value && !error) {
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*value);
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Seconds to replay and persist the batch into a fresh file database.
double timeReplay(const QString& path, const QList<ChangelogEntry>& entries) {
    createDatabaseFile(path);
    db::Database::Options options;
    options.path = path;
    options.migrationServices = [] { return db::MigrationServices(); };
    db::Database database(options);
    auto wall = std::make_shared<SystemWallClock>();
    TableHandlerRegistry registry(
        database, std::make_shared<OwnerUserIdStorageImpl>(std::make_shared<InMemoryPreferenceStore>()), wall);
    ChangelogReplayRepositoryImpl engine(
        database, [&registry](const QString& type) { return registry.getHandler(type); },
        std::make_shared<IsolateChangelogBatchPreprocessor>(std::make_shared<IsolateRunner>()),
        std::make_shared<HlcClock>(wall));
    // Stores the received records in one database batch, as the sync sessions do.
    auto persist = [&database](const QList<ChangelogEntry>& stored) {
        std::vector<db::ChangelogsCompanion> rows;
        rows.reserve(static_cast<std::size_t>(stored.size()));
        for (const ChangelogEntry& e : stored) {
            rows.push_back(db::ChangelogsCompanion::insert(e.id, e.projectId, e.userId, e.originDeviceId,
                                                           changelogActionText(e.actionType), e.objectType, e.objectId,
                                                           e.localIndex, e.fieldName, e.hash, e.createdAt,
                                                           {.beforeValue = e.beforeValue, .afterValue = e.afterValue}));
        }
        return database.insertMany(rows, db::InsertMode::insertOrIgnore);
    };
    database.connection(); // opened before the clock starts, as in the running application
    const auto start = Clock::now();
    const BatchReplayResult result = await(engine.applyBatchAndPersist(entries, kProject, persist));
    const double elapsed = seconds(Clock::now() - start);
    if (result.failed != 0 || result.persisted != entries.size()) {
        throw std::runtime_error(result.toString().toStdString());
    }
    return elapsed;
}

void check(sqlite3* handle, int code) {
    if (code != SQLITE_OK && code != SQLITE_DONE) {
        throw std::runtime_error(sqlite3_errmsg(handle));
    }
}

// Seconds for one prepared INSERT of every change-record row in one transaction, on the same schema.
double timeRawInsert(const QString& path, const QList<ChangelogEntry>& entries) {
    createDatabaseFile(path);
    sqlite3* handle = nullptr;
    check(handle, sqlite3_open_v2(path.toUtf8().constData(), &handle, SQLITE_OPEN_READWRITE, nullptr));
    sqlite3_stmt* statement = nullptr;
    try {
        check(handle, sqlite3_exec(handle, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr));
        const auto start = Clock::now();
        check(handle, sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr));
        check(handle, sqlite3_prepare_v2(handle,
                                         "INSERT OR IGNORE INTO changelogs (id, project_id, user_id, origin_device_id, "
                                         "action_type, object_type, object_id, local_index, field_name, after_value, "
                                         "hash, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                                         -1, &statement, nullptr));
        auto text = [&](int column, const QString& value) {
            const QByteArray utf8 = value.toUtf8();
            check(handle, sqlite3_bind_text(statement, column, utf8.constData(), static_cast<int>(utf8.size()),
                                            SQLITE_TRANSIENT));
        };
        for (const ChangelogEntry& e : entries) {
            text(1, e.id);
            text(2, e.projectId);
            text(3, e.userId);
            text(4, e.originDeviceId);
            text(5, changelogActionText(e.actionType));
            text(6, e.objectType);
            text(7, e.objectId);
            check(handle, sqlite3_bind_int64(statement, 8, e.localIndex));
            text(9, e.fieldName);
            text(10, e.afterValue.value_or(QString()));
            text(11, e.hash);
            check(handle, sqlite3_bind_int64(statement, 12, e.createdAt.secondsSinceEpoch()));
            check(handle, sqlite3_step(statement));
            check(handle, sqlite3_reset(statement));
        }
        check(handle, sqlite3_finalize(statement));
        statement = nullptr;
        check(handle, sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr));
        const double elapsed = seconds(Clock::now() - start);
        sqlite3_close(handle);
        return elapsed;
    } catch (...) {
        sqlite3_finalize(statement);
        sqlite3_close(handle);
        throw;
    }
}

void BM_Replay(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    const QList<ChangelogEntry> entries = makeBatch(records);
    QTemporaryDir folder;
    double replayTotal = 0;
    double rawTotal = 0;
    int run = 0;
    for (auto _ : state) {
        try {
            ++run;
            const double replay = timeReplay(folder.filePath(QStringLiteral("replay%1.sqlite").arg(run)), entries);
            rawTotal += timeRawInsert(folder.filePath(QStringLiteral("raw%1.sqlite").arg(run)), entries);
            replayTotal += replay;
            state.SetIterationTime(replay);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    const double replayRate = records * run / replayTotal;
    const double rawRate = records * run / rawTotal;
    state.counters["replay_records_per_s"] = replayRate;
    state.counters["raw_insert_records_per_s"] = rawRate;
    state.counters["replay_to_raw_ratio"] = replayRate / rawRate;
    state.counters["replay_ms"] = 1000.0 * replayTotal / run;
    state.counters["raw_insert_ms"] = 1000.0 * rawTotal / run;
}

BENCHMARK(BM_Replay)->Arg(10000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Replay)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tovrin

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv);
}
