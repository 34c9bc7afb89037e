#include "core/domain/services/runtime/hlc_clock.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/changelog_replay/changelog_replay_repository_impl.h"
#include "core/shared/changelog_replay/handlers/table_handler_registry.h"
#include "core/util/isolate_runner.h"
#include "core/util/wall_clock.h"
#include "features/user/data/storage/owner_user_id_storage_impl.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace tovrin {
namespace {

constexpr const char* kChildDbVariable = "TOVRIN_REPLAY_CHILD_DB";
constexpr const char* kReplayingMarker = "replay-started";
constexpr int kNodes = 2000;
constexpr int kGeneralDataPerNode = 2;
constexpr int kRecordsPerNode = 2 + 3 * kGeneralDataPerNode + 2;
constexpr int kRecords = kNodes * kRecordsPerNode;

const QString kCrashProject = QString(26, QLatin1Char('p'));
const QString kCrashUser = QString(26, QLatin1Char('u'));
const DateTime kCrashStart = DateTime::utc(2026, 3, 5, 9);

QString crashId(QChar kind, qint64 n) {
    return QString(kind) + QStringLiteral("%1").arg(n, 25, 10, QLatin1Char('0'));
}

// Per node: name and type, general data rows of key/value/nodeId, then an update of each kind.
QList<ChangelogEntry> makeBatch() {
    QList<ChangelogEntry> entries;
    auto push = [&](ChangelogActionType action, const QString& objectType, const QString& objectId,
                    const QString& field, const QString& value) {
        const qint64 index = entries.size() + 1;
        ChangelogEntry e;
        e.id = crashId(QLatin1Char('c'), index);
        e.projectId = kCrashProject;
        e.userId = kCrashUser;
        e.originDeviceId = QString(26, QLatin1Char('d'));
        e.actionType = action;
        e.objectType = objectType;
        e.objectId = objectId;
        e.localIndex = index;
        e.fieldName = field;
        e.afterValue = value;
        e.hash = QString(64, QLatin1Char('f'));
        e.createdAt = DateTime::fromSecondsSinceEpoch(kCrashStart.secondsSinceEpoch() + index, true);
        entries << e;
    };
    const QString nodes = QStringLiteral("nodes");
    const QString general = QStringLiteral("general_data");
    for (qint64 n = 0; n < kNodes; ++n) {
        const QString node = crashId(QLatin1Char('n'), n);
        push(ChangelogActionType::add, nodes, node, QStringLiteral("name"), QStringLiteral("Pump %1").arg(n));
        push(ChangelogActionType::add, nodes, node, QStringLiteral("type"), QStringLiteral("item"));
        for (qint64 g = 0; g < kGeneralDataPerNode; ++g) {
            const QString data = crashId(QLatin1Char('g'), n * kGeneralDataPerNode + g);
            push(ChangelogActionType::add, general, data, QStringLiteral("key"), QStringLiteral("Key %1").arg(g));
            push(ChangelogActionType::add, general, data, QStringLiteral("value"), QStringLiteral("Value %1").arg(n));
            push(ChangelogActionType::add, general, data, QStringLiteral("node_id"), node);
        }
        push(ChangelogActionType::update, nodes, node, QStringLiteral("name"),
             QStringLiteral("Pump %1 (moved)").arg(n));
        push(ChangelogActionType::update, general, crashId(QLatin1Char('g'), n * kGeneralDataPerNode),
             QStringLiteral("value"), QStringLiteral("Value %1 (read)").arg(n));
    }
    return entries;
}

db::Database::Options fileOptions(const QString& path) {
    db::Database::Options options;
    options.path = path;
    options.migrationServices = [] { return db::MigrationServices(); };
    return options;
}

struct Counts {
    qint64 nodes = 0;
    qint64 generalData = 0;
    qint64 changelogs = 0;
    qint64 applied = 0;
    bool operator==(const Counts&) const = default;
};

void PrintTo(const Counts& counts, std::ostream* os) {
    *os << "{nodes " << counts.nodes << ", general data " << counts.generalData << ", changelogs " << counts.changelogs
        << ", applied " << counts.applied << "}";
}

qint64 countRows(db::Database& database, const QString& table) {
    return database.customSelect(QStringLiteral("SELECT COUNT(*) AS n FROM ") + table)
        .front()
        .value(QStringLiteral("n"))
        .toInteger();
}

// Runs only inside the child process the test below starts; elsewhere it passes at once.
TEST(ReplayCrashAtomicityChild, ReplaysTheBatchIntoTheFileNamedByTheEnvironment) {
    const QString path = qEnvironmentVariable(kChildDbVariable);
    if (path.isEmpty()) {
        return;
    }
    const QList<ChangelogEntry> entries = makeBatch();
    db::Database database(fileOptions(path));
    auto wall = std::make_shared<SystemWallClock>();
    TableHandlerRegistry registry(
        database, std::make_shared<OwnerUserIdStorageImpl>(std::make_shared<InMemoryPreferenceStore>()), wall);
    ChangelogReplayRepositoryImpl engine(
        database,
        [&registry, announced = false](const QString& type) mutable {
            // The first lookup comes inside the transaction just before the first write: the parent's kill
            // delay starts here, so the kill lands among the writes rather than in start-up or sorting.
            if (!announced) {
                announced = true;
                std::printf("%s\n", kReplayingMarker);
                std::fflush(stdout);
            }
            return registry.getHandler(type);
        },
        std::make_shared<IsolateChangelogBatchPreprocessor>(std::make_shared<IsolateRunner>()),
        std::make_shared<HlcClock>(wall));
    auto persist = [&database](const QList<ChangelogEntry>& stored) {
        for (const ChangelogEntry& e : stored) {
            database.insert(db::ChangelogsCompanion::insert(e.id, e.projectId, e.userId, e.originDeviceId,
                                                            changelogActionText(e.actionType), e.objectType, e.objectId,
                                                            e.localIndex, e.fieldName, e.hash, e.createdAt,
                                                            {.beforeValue = e.beforeValue, .afterValue = e.afterValue}),
                            db::InsertMode::insertOrIgnore);
        }
        return static_cast<int>(stored.size());
    };
    const BatchReplayResult result = test::await(engine.applyBatchAndPersist(entries, kCrashProject, persist));
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(result.persisted, kRecords);
}

TEST(ReplayCrashAtomicityTest, AKilledReplayLeavesTheBatchWhollyStoredOrWhollyAbsent) {
    const Counts none;
    const Counts whole{kNodes, kNodes * kGeneralDataPerNode, kRecords, kRecords};
    std::mt19937 random(20260305);
    std::uniform_int_distribution<int> delays(20, 300);
    for (int run = 0; run < 5; ++run) {
        const int delayMs = delays(random);
        SCOPED_TRACE(::testing::Message() << "run " << run << ", kill after " << delayMs << " ms");
        const QString folder = test::makeTestSubdir(QStringLiteral("run%1").arg(run));
        const QString path = folder + QStringLiteral("/replay.sqlite");
        {
            db::Database database(fileOptions(path));
            database.insert(db::UsersCompanion::insert(kCrashUser, QStringLiteral("Ada"), QStringLiteral("ada"),
                                                       QStringLiteral("ada@example.org"), kCrashStart, kCrashStart));
            database.insert(db::ProjectsCompanion::insert(kCrashProject, QStringLiteral("Plant"), kCrashUser,
                                                          kCrashStart, kCrashStart));
        }

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildDbVariable), path);
        // The child's own test folders, left behind by the kill, go away with this run's folder.
        environment.insert(QStringLiteral("TMPDIR"), folder);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=ReplayCrashAtomicityChild.*")});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray output;
        while (!output.contains(kReplayingMarker) && child.waitForReadyRead(60000)) {
            output += child.readAllStandardOutput();
        }
        ASSERT_TRUE(output.contains(kReplayingMarker)) << output.toStdString();
        if (!child.waitForFinished(delayMs)) {
            child.kill();
            ASSERT_TRUE(child.waitForFinished(60000));
        }
        if (child.exitStatus() == QProcess::NormalExit) {
            EXPECT_EQ(child.exitCode(), 0) << (output + child.readAllStandardOutput()).toStdString();
        }

        db::Database database(fileOptions(path));
        const auto integrity = database.customSelect(QStringLiteral("PRAGMA integrity_check"));
        ASSERT_EQ(integrity.size(), 1u);
        EXPECT_EQ(integrity.front().value(QStringLiteral("integrity_check")).toText(), QStringLiteral("ok"));
        const Counts counts{countRows(database, QStringLiteral("nodes")),
                            countRows(database, QStringLiteral("general_datas")),
                            countRows(database, QStringLiteral("changelogs")),
                            countRows(database, QStringLiteral("applied_changelogs"))};
        EXPECT_TRUE(counts == none || counts == whole) << ::testing::PrintToString(counts);
        if (counts == whole) {
            EXPECT_EQ(database
                          .customSelect(QStringLiteral("SELECT COUNT(*) AS n FROM changelogs c JOIN "
                                                       "applied_changelogs a ON a.changelog_id = c.id"))
                          .front()
                          .value(QStringLiteral("n"))
                          .toInteger(),
                      kRecords);
        }
    }
}

} // namespace
} // namespace tovrin
