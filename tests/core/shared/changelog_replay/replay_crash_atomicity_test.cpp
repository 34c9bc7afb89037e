#include "core/domain/services/runtime/hlc_clock.h"
#include "core/infrastructure/database/migration/backup/database_backup_service_impl.h"
#include "core/infrastructure/database/stored_user_version.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/shared/changelog_replay/changelog_replay_repository_impl.h"
#include "core/shared/changelog_replay/handlers/table_handler_registry.h"
#include "core/shared/changelog_replay/worker_changelog_replay_repository.h"
#include "core/util/isolate_runner.h"
#include "core/util/wall_clock.h"
#include "support/change_record_builder.h"
#include "support/event_loop_helpers.h"
#include "support/fake_wall_clock.h"
#include "support/in_memory_owner_user_id_storage.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"
#include "support/test_ids.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <random>

namespace tovrin {
namespace {

constexpr const char* kChildDbVariable = "TOVRIN_REPLAY_CHILD_DB";
// Set: the child replays on the database worker, as the application does into its file.
constexpr const char* kChildOnWorkerVariable = "TOVRIN_REPLAY_CHILD_ON_WORKER";
constexpr const char* kReplayingMarker = "replay-started";
constexpr int kNodes = 200; // per batch
constexpr int kGeneralDataPerNode = 2;
constexpr int kRecordsPerNode = 2 + 3 * kGeneralDataPerNode + 2;
constexpr int kRecords = kNodes * kRecordsPerNode;
constexpr qint64 kBatchStride = 1000000; // ids of batch k are k * stride + n
constexpr int kMaxBatches = 100000;      // the child never gets there: it is killed first
// How many times the child is killed; TOVRIN_REPLAY_KILL_POINTS asks for more (a longer, stronger run).
constexpr int kKillPoints = 5;
// The child's checkpoints come often, so kills land in them as well as in commits.
constexpr int kChildCheckpointPages = 64;

const QString kCrashProject = test::ulid('p');
const QString kCrashUser = test::ulid('u');
const DateTime kCrashStart = DateTime::utc(2026, 3, 5, 9);

// Per node: name and type, general data rows of key/value/nodeId, then an update of each kind. Every id of
// batch k lies in [k * stride, (k + 1) * stride).
QList<ChangelogEntry> makeBatch(qint64 batch) {
    QList<ChangelogEntry> entries;
    const qint64 base = batch * kBatchStride;
    auto push = [&](ChangelogActionType action, const QString& objectType, const QString& objectId,
                    const QString& field, const QString& value) {
        const qint64 index = base + entries.size() + 1;
        entries << test::ChangeRecordBuilder()
                       .id(test::numberedId('c', index))
                       .project(kCrashProject)
                       .user(kCrashUser)
                       .device(test::ulid('d'), index)
                       .action(action)
                       .object(objectType, objectId)
                       .field(field, value)
                       .at(DateTime::fromSecondsSinceEpoch(kCrashStart.secondsSinceEpoch() + index, true))
                       .entry();
    };
    const QString nodes = QStringLiteral("nodes");
    const QString general = QStringLiteral("general_data");
    for (qint64 n = base; n < base + kNodes; ++n) {
        const QString node = test::numberedId('n', n);
        push(ChangelogActionType::add, nodes, node, QStringLiteral("name"), QStringLiteral("Pump %1").arg(n));
        push(ChangelogActionType::add, nodes, node, QStringLiteral("type"), QStringLiteral("item"));
        for (qint64 g = 0; g < kGeneralDataPerNode; ++g) {
            const QString data = test::numberedId('g', base + (n - base) * kGeneralDataPerNode + g);
            push(ChangelogActionType::add, general, data, QStringLiteral("key"), QStringLiteral("Key %1").arg(g));
            push(ChangelogActionType::add, general, data, QStringLiteral("value"), QStringLiteral("Value %1").arg(n));
            push(ChangelogActionType::add, general, data, QStringLiteral("node_id"), node);
        }
        push(ChangelogActionType::update, nodes, node, QStringLiteral("name"),
             QStringLiteral("Pump %1 (moved)").arg(n));
        push(ChangelogActionType::update, general, test::numberedId('g', base + (n - base) * kGeneralDataPerNode),
             QStringLiteral("value"), QStringLiteral("Value %1 (read)").arg(n));
    }
    return entries;
}

// Per batch number: how many rows of it each table holds.
QMap<qint64, qint64> rowsPerBatch(db::Database& database, const QString& table, const QString& idColumn) {
    QMap<qint64, qint64> counts;
    for (const db::SqlRow& row : database.customSelect(
             QStringLiteral("SELECT CAST(substr(%1, 2) AS INTEGER) / %2 AS batch, COUNT(*) AS n FROM %3 GROUP BY batch")
                 .arg(idColumn)
                 .arg(kBatchStride)
                 .arg(table))) {
        counts.insert(row.value(QStringLiteral("batch")).toInteger(), row.value(QStringLiteral("n")).toInteger());
    }
    return counts;
}

// Runs only inside the child process the test below starts; elsewhere it is skipped.
TEST(ReplayCrashAtomicityChild, ReplaysBatchAfterBatchIntoTheFileNamedByTheEnvironment) {
    const QString path = qEnvironmentVariable(kChildDbVariable);
    if (path.isEmpty()) {
        GTEST_SKIP() << "runs only as the child of ReplayCrashAtomicityTest";
    }
    db::Database::Options options = test::MigratedDatabase::options(path);
    options.checkpoints.pages = kChildCheckpointPages;
    auto database = std::make_shared<db::Database>(options);
    auto wall = std::make_shared<SystemWallClock>();
    TableHandlerRegistry registry(*database, std::make_shared<test::InMemoryOwnerUserIdStorage>(), wall);
    std::unique_ptr<ChangelogReplayRepository> engine;
    if (qEnvironmentVariableIsSet(kChildOnWorkerVariable)) {
        // As the application replays into its file: on the database worker's thread and connection.
        engine = std::make_unique<WorkerChangelogReplayRepository>(
            database, std::make_shared<test::InMemoryOwnerUserIdStorage>(), wall, std::make_shared<HlcClock>(wall));
    } else {
        engine = std::make_unique<ChangelogReplayRepositoryImpl>(
            *database, [&registry](const QString& type) { return registry.getHandler(type); },
            std::make_shared<IsolateChangelogBatchPreprocessor>(std::make_shared<IsolateRunner>()),
            std::make_shared<HlcClock>(wall));
    }
    // Set on the thread the replay runs on, read there only.
    auto announced = std::make_shared<bool>(false);
    auto persist = [announced](db::Database& target, const QList<ChangelogEntry>& stored) {
        // The first batch's rows are written by now, inside its transaction: the parent's kill delay starts
        // here, so the kill lands among the writes of this batch's commit and those of the batches after it.
        if (!*announced) {
            *announced = true;
            std::printf("%s\n", kReplayingMarker);
            std::fflush(stdout);
        }
        return test::storeReceived(target, stored);
    };
    // Batch after batch until the parent kills this process.
    for (qint64 batch = 0; batch < kMaxBatches; ++batch) {
        const BatchReplayResult result =
            test::await(engine->applyBatchAndPersist(makeBatch(batch), kCrashProject, persist));
        ASSERT_EQ(result.failed, 0);
        ASSERT_EQ(result.persisted, kRecords);
    }
}

// Each batch stands or falls whole in every table it writes: the batches that committed are 0 … k-1, and
// nothing of batch k or later is there.
void expectWholeBatches(db::Database& database) {
    const auto integrity = database.customSelect(QStringLiteral("PRAGMA integrity_check"));
    ASSERT_EQ(integrity.size(), 1u);
    EXPECT_EQ(integrity.front().value(QStringLiteral("integrity_check")).toText(), QStringLiteral("ok"));
    const QMap<qint64, qint64> nodes = rowsPerBatch(database, QStringLiteral("nodes"), QStringLiteral("id"));
    const QMap<qint64, qint64> details = rowsPerBatch(database, QStringLiteral("general_datas"), QStringLiteral("id"));
    const QMap<qint64, qint64> records = rowsPerBatch(database, QStringLiteral("changelogs"), QStringLiteral("id"));
    const QMap<qint64, qint64> marks =
        rowsPerBatch(database, QStringLiteral("applied_changelogs"), QStringLiteral("changelog_id"));
    const qint64 committed = records.size();
    for (qint64 batch = 0; batch < committed; ++batch) {
        SCOPED_TRACE(batch);
        EXPECT_EQ(nodes.value(batch), kNodes);
        EXPECT_EQ(details.value(batch), kNodes * kGeneralDataPerNode);
        EXPECT_EQ(records.value(batch), kRecords);
        EXPECT_EQ(marks.value(batch), kRecords);
    }
    for (const QMap<qint64, qint64>* table : {&nodes, &details, &records, &marks}) {
        EXPECT_TRUE(table->isEmpty() || table->lastKey() == committed - 1);
    }
}

qint64 committedBatches(db::Database& database) {
    return rowsPerBatch(database, QStringLiteral("changelogs"), QStringLiteral("id")).size();
}

void seedUserAndProject(db::Database& database) {
    database.insert(db::UsersCompanion::insert(kCrashUser, QStringLiteral("Ada"), QStringLiteral("ada"),
                                               QStringLiteral("ada@example.org"), kCrashStart, kCrashStart));
    database.insert(
        db::ProjectsCompanion::insert(kCrashProject, QStringLiteral("Plant"), kCrashUser, kCrashStart, kCrashStart));
}

// Starts the replaying child (on the database worker when `onWorker`) and kills it at random points of
// its writes, each time on a fresh file; every time the file opens whole, with whole batches.
void killReplaysAtRandomPoints(bool onWorker) {
    std::mt19937 random(20260305);
    std::uniform_int_distribution<int> delays(0, 800);
    const int killPoints = qEnvironmentVariableIsSet("TOVRIN_REPLAY_KILL_POINTS")
                               ? qEnvironmentVariableIntValue("TOVRIN_REPLAY_KILL_POINTS")
                               : kKillPoints;
    for (int run = 0; run < killPoints; ++run) {
        const int delayMs = delays(random);
        SCOPED_TRACE(::testing::Message() << "run " << run << ", kill " << delayMs << " ms into the writes");
        const QString folder = test::makeTestSubdir(QStringLiteral("run%1").arg(run));
        const QString path = folder + QStringLiteral("/replay.sqlite");
        {
            test::MigratedDatabase database(path);
            seedUserAndProject(database);
        }

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildDbVariable), path);
        if (onWorker) {
            environment.insert(QString::fromLatin1(kChildOnWorkerVariable), QStringLiteral("1"));
        } else {
            environment.remove(QString::fromLatin1(kChildOnWorkerVariable));
        }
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
        // The child replays batch after batch and never finishes on its own: the kill lands among writes.
        ASSERT_FALSE(child.waitForFinished(delayMs)) << (output + child.readAllStandardOutput()).toStdString();
        child.kill();
        ASSERT_TRUE(child.waitForFinished(60000));

        // The child's commits went to the write-ahead log, which the kill left beside the file unfolded.
        EXPECT_EQ(test::readFileBytes(path).at(18), 2);
        EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("-wal")));
        test::MigratedDatabase database(path);
        expectWholeBatches(database);
    }
}

TEST(ReplayCrashAtomicityTest, AReplayKilledWhileWritingLeavesEachBatchWhollyStoredOrWhollyAbsent) {
    killReplaysAtRandomPoints(false);
}

TEST(ReplayCrashAtomicityTest, AReplayOnTheDatabaseWorkerKilledWhileWritingLeavesEachBatchWhollyStoredOrWhollyAbsent) {
    killReplaysAtRandomPoints(true);
}

// Backups are taken on the event loop, so one that comes during a bulk apply is taken between two
// batches or inside one's open transaction. Either way the copy opens, is whole, and holds exactly the
// batches committed by then, though all of them are still only in the write-ahead log.
TEST(ReplayCrashAtomicityTest, ABackupTakenDuringABulkApplyOpensAndHoldsWholeBatches) {
    const QString path = test::testDir() + QStringLiteral("/replay.sqlite");
    db::Database::Options options = test::MigratedDatabase::options(path);
    options.checkpoints.pages = 1 << 30; // no checkpoint: the copy must take the batches from the log
    db::Database database(options);
    seedUserAndProject(database);
    auto wall = std::make_shared<SystemWallClock>();
    TableHandlerRegistry registry(database, std::make_shared<test::InMemoryOwnerUserIdStorage>(), wall);
    ChangelogReplayRepositoryImpl engine(
        database, [&registry](const QString& type) { return registry.getHandler(type); },
        std::make_shared<IsolateChangelogBatchPreprocessor>(std::make_shared<IsolateRunner>()),
        std::make_shared<HlcClock>(wall));
    const auto clock = std::make_shared<test::FakeWallClock>();
    db::DatabaseBackupServiceImpl backups(clock);
    struct Copy {
        QString file;
        qint64 batchesBefore;
    };
    QList<Copy> copies;
    qint64 batch = 0;
    auto persist = [&](db::Database& target, const QList<ChangelogEntry>& stored) {
        const int count = test::storeReceived(target, stored);
        if (batch == 2) {
            // This batch's rows are written, its transaction still open.
            copies << Copy{backups.snapshot(path, db::kSchemaVersion), 2};
        }
        return count;
    };
    for (; batch < 5; ++batch) {
        clock->advance(std::chrono::seconds(1)); // each copy has a name of its own
        if (batch == 4) {
            copies << Copy{backups.snapshot(path, db::kSchemaVersion), 4};
        }
        const BatchReplayResult result =
            test::await(engine.applyBatchAndPersist(makeBatch(batch), kCrashProject, persist));
        ASSERT_EQ(result.failed, 0);
    }
    ASSERT_EQ(test::readFileBytes(path).at(18), 2);
    ASSERT_GT(QFileInfo(path + QStringLiteral("-wal")).size(), 0);
    ASSERT_EQ(copies.size(), 2);
    for (const Copy& copy : copies) {
        SCOPED_TRACE(copy.file.toStdString());
        EXPECT_EQ(db::readStoredUserVersion(copy.file), db::kSchemaVersion);
        EXPECT_FALSE(QFileInfo::exists(copy.file + QStringLiteral("-wal")));
        test::MigratedDatabase opened(copy.file);
        expectWholeBatches(opened);
        EXPECT_EQ(committedBatches(opened), copy.batchesBefore);
    }
    expectWholeBatches(database);
    EXPECT_EQ(committedBatches(database), 5);
}

// The same with the bulk apply on the database worker, as the application runs it into its file: a backup
// the event loop takes while a batch's transaction stands open on the worker's connection, and one taken
// between two batches, each open whole and hold exactly the batches committed before them.
TEST(ReplayCrashAtomicityTest, ABackupTakenDuringABulkApplyOnTheWorkerOpensAndHoldsWholeBatches) {
    const QString path = test::testDir() + QStringLiteral("/replay.sqlite");
    db::Database::Options options = test::MigratedDatabase::options(path);
    options.checkpoints.pages = 1 << 30; // no checkpoint: the copy must take the batches from the log
    auto database = std::make_shared<db::Database>(options);
    seedUserAndProject(*database);
    auto wall = std::make_shared<SystemWallClock>();
    WorkerChangelogReplayRepository engine(database, std::make_shared<test::InMemoryOwnerUserIdStorage>(), wall,
                                           std::make_shared<HlcClock>(wall));
    const auto clock = std::make_shared<test::FakeWallClock>();
    db::DatabaseBackupServiceImpl backups(clock);
    struct Copy {
        QString file;
        qint64 batchesBefore;
    };
    QList<Copy> copies;
    std::promise<void> written;
    std::future<void> writtenSeen = written.get_future();
    std::promise<void> copied;
    std::shared_future<void> mayCommit = copied.get_future().share();
    for (qint64 batch = 0; batch < 5; ++batch) {
        clock->advance(std::chrono::seconds(1)); // each copy has a name of its own
        if (batch == 4) {
            copies << Copy{backups.snapshot(path, db::kSchemaVersion), 4};
        }
        // On the worker's thread: batch 2 holds its transaction open, its rows written, until the copy is taken.
        auto persist = [batch, &written, mayCommit](db::Database& target, const QList<ChangelogEntry>& stored) {
            const int count = test::storeReceived(target, stored);
            if (batch == 2) {
                written.set_value();
                mayCommit.wait();
            }
            return count;
        };
        QCoro::Task<BatchReplayResult> applying = engine.applyBatchAndPersist(makeBatch(batch), kCrashProject, persist);
        if (batch == 2) {
            writtenSeen.wait();
            copies << Copy{backups.snapshot(path, db::kSchemaVersion), 2};
            copied.set_value();
        }
        const BatchReplayResult result = test::await(std::move(applying));
        ASSERT_EQ(result.failed, 0);
    }
    ASSERT_EQ(test::readFileBytes(path).at(18), 2);
    ASSERT_EQ(copies.size(), 2);
    for (const Copy& copy : copies) {
        SCOPED_TRACE(copy.file.toStdString());
        EXPECT_EQ(db::readStoredUserVersion(copy.file), db::kSchemaVersion);
        EXPECT_FALSE(QFileInfo::exists(copy.file + QStringLiteral("-wal")));
        test::MigratedDatabase opened(copy.file);
        expectWholeBatches(opened);
        EXPECT_EQ(committedBatches(opened), copy.batchesBefore);
    }
    expectWholeBatches(*database);
    EXPECT_EQ(committedBatches(*database), 5);
}

} // namespace
} // namespace tovrin
