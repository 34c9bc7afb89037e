// The cost of logging: a dropped debug line with data against a plain counter increment, a kept line
// written to the session file, and the replay of change records with the application's logging (debug
// level, history and session file, no console as without a terminal) against the same replay with no
// logger, all measured in the same run.

#include "core/domain/services/runtime/hlc_clock.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/changelog_replay/changelog_replay_repository_impl.h"
#include "core/shared/changelog_replay/handlers/table_handler_registry.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/core_logger.h"
#include "core/shared/logger/files/session_log_file_writer.h"
#include "core/shared/logger/outputs/composite_log_output.h"
#include "core/shared/logger/outputs/file_log_output.h"
#include "core/shared/logger/outputs/history_log_output.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/isolate_runner.h"
#include "core/util/json.h"
#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"
#include "features/user/data/storage/owner_user_id_storage_impl.h"
#include "qt_benchmark_main.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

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

// Seconds to replay and persist the batch into a fresh file database, logging through whatever is installed.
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

class BenchFileContext final : public LogFileContextResolver {
public:
    LogFileContext resolve() override {
        return LogFileContext{QStringLiteral("1.0.0+1"), QStringLiteral("bench"), QStringLiteral("linux")};
    }
};

// The application's pipeline without a terminal: history and session file, at the given level.
struct LoggingPipeline {
    explicit LoggingPipeline(const QString& folder, LogLevel minimumLevel = CoreLogger::kMinimumLevel) {
        auto clock = std::make_shared<SystemWallClock>();
        writer = std::make_shared<SessionLogFileWriter>(folder, std::make_shared<BenchFileContext>(), scheduler, clock);
        await(openWriter(writer));
        auto output = std::make_shared<CompositeLogOutput>(
            std::vector<std::shared_ptr<LogOutput>>{std::make_shared<HistoryLogOutput>(LogHistoryProvider().create()),
                                                    std::make_shared<FileLogOutput>(writer)});
        core = std::make_shared<CoreLogger>(
            output, std::make_shared<BreadcrumbBufferImpl>(),
            [] { return std::optional<QString>(QStringLiteral("sess-bench")); }, clock, minimumLevel);
    }
    ~LoggingPipeline() {
        AppLogger::uninstall();
        await(closeWriter(writer));
    }
    static QCoro::Task<bool> openWriter(std::shared_ptr<SessionLogFileWriter> w) {
        co_await w->open();
        co_return true;
    }
    static QCoro::Task<bool> closeWriter(std::shared_ptr<SessionLogFileWriter> w) {
        co_await w->close();
        co_return true;
    }

    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<SessionLogFileWriter> writer;
    std::shared_ptr<CoreLogger> core;
};

void BM_DroppedDebugLine(benchmark::State& state) {
    QTemporaryDir folder;
    LoggingPipeline pipeline(folder.path(), LogLevel::info);
    const auto logger = pipeline.core->tag(QStringLiteral("Bench"));
    qint64 counter = 0;
    const int lines = 100'000;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < lines; ++i) {
            benchmark::DoNotOptimize(++counter);
        }
        const double baseline = seconds(Clock::now() - start);
        const auto logged = Clock::now();
        for (int i = 0; i < lines; ++i) {
            logger->d(QStringLiteral("Dropped line"), [&] { return Json{{"index", i}, {"name", "node"}}; });
        }
        const double dropped = seconds(Clock::now() - logged);
        state.SetIterationTime(dropped);
        state.counters["dropped_ns_per_line"] = 1e9 * dropped / lines;
        state.counters["counter_ns_per_increment"] = 1e9 * baseline / lines;
        state.counters["dropped_to_counter_ratio"] = dropped / std::max(baseline, 1e-12);
    }
}

void BM_KeptLineToFile(benchmark::State& state) {
    QTemporaryDir folder;
    LoggingPipeline pipeline(folder.path());
    const auto logger = pipeline.core->tag(QStringLiteral("Bench"));
    const int lines = 10'000;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < lines; ++i) {
            logger->d(QStringLiteral("Kept line"), Json{{"index", i}, {"name", "node"}});
        }
        const double kept = seconds(Clock::now() - start);
        state.SetIterationTime(kept);
        state.counters["kept_us_per_line"] = 1e6 * kept / lines;
    }
}

// Replay with no logger installed against replay with the application's logging, alternating.
void BM_ReplayLogging(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    const QList<ChangelogEntry> entries = makeBatch(records);
    QTemporaryDir folder;
    double offTotal = 0;
    double onTotal = 0;
    int run = 0;
    for (auto _ : state) {
        try {
            ++run;
            offTotal += timeReplay(folder.filePath(QStringLiteral("off%1.sqlite").arg(run)), entries);
            double on = 0;
            {
                LoggingPipeline pipeline(folder.filePath(QStringLiteral("logs%1").arg(run)));
                AppLogger::install(pipeline.core, pipeline.core->breadcrumbs(), nullptr);
                on = timeReplay(folder.filePath(QStringLiteral("on%1.sqlite").arg(run)), entries);
            }
            onTotal += on;
            state.SetIterationTime(on);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    state.counters["logger_off_ms"] = 1000.0 * offTotal / run;
    state.counters["logger_on_ms"] = 1000.0 * onTotal / run;
    state.counters["on_to_off_ratio"] = onTotal / offTotal;
}

BENCHMARK(BM_DroppedDebugLine)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeptLineToFile)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplayLogging)->Arg(10000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tovrin

int main(int argc, char** argv) {
    return tovrin::bench::runBenchmarks(argc, argv);
}
