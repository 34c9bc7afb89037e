#include "core/infrastructure/database/database.h"
#include "core/infrastructure/database/database_checkpointer.h"
#include "core/infrastructure/database/sqlite_connection.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QFileInfo>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tovrin::db {
namespace {

using namespace std::chrono_literals;

constexpr qint64 kPageSize = 4096;

// What the checkpoints of one database did, written on the checkpointer's thread.
struct CheckpointLog {
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    std::vector<DatabaseCheckpointer::Outcome> outcomes;
    std::atomic_int started{0};
};

QString pragmaOf(Database& database, const char* pragma) {
    const auto rows = database.customSelect(QStringLiteral("PRAGMA ") + QString::fromLatin1(pragma));
    return rows.empty() ? QString() : rows.front().entries().front().second.toDebugString();
}

// `pages` pages of new rows (a blob of about a page each), in transactions of `perTransaction`.
void fill(Database& database, int pages, int perTransaction) {
    database.customStatement(QStringLiteral("CREATE TABLE IF NOT EXISTS filler (data BLOB)"));
    for (int done = 0; done < pages; done += perTransaction) {
        database.transaction([&] {
            for (int i = 0; i < perTransaction; ++i) {
                database.customStatement(QStringLiteral("INSERT INTO filler (data) VALUES (randomblob(3000))"));
            }
        });
    }
}

qint64 fillerRows(SqliteConnection& connection) {
    return connection.select(QStringLiteral("SELECT COUNT(*) AS n FROM filler"))
        .front()
        .value(QStringLiteral("n"))
        .toInteger();
}

QString databasePath() {
    return test::testDir() + QStringLiteral("/wal.sqlite");
}

Database::Options walOptions(int pages, DatabaseCheckpointer::Run run) {
    Database::Options options = test::MigratedDatabase::options(databasePath());
    options.checkpoints.pages = pages;
    options.checkpoints.run = std::move(run);
    return options;
}

// The application's file runs in write-ahead-log mode; once the log holds the checkpoint's worth of
// pages, the log is copied into the file on the checkpointer's thread, never on the event loop's.
TEST(DatabaseCheckpointerTest, CheckpointsRunOnTheirOwnThreadOnceTheLogHasGrown) {
    auto log = std::make_shared<CheckpointLog>();
    Database database(walOptions(50, [log](sqlite3* connection) {
        const DatabaseCheckpointer::Outcome outcome = DatabaseCheckpointer::passiveCheckpoint(connection);
        const std::lock_guard<std::mutex> lock(log->mutex);
        log->threads.push_back(std::this_thread::get_id());
        log->outcomes.push_back(outcome);
        return outcome;
    }));
    EXPECT_EQ(pragmaOf(database, "journal_mode"), QStringLiteral("'wal'"));
    EXPECT_EQ(pragmaOf(database, "wal_autocheckpoint"), QStringLiteral("0"));
    ASSERT_NE(database.checkpointer(), nullptr);

    fill(database, 200, 25);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return database.checkpointer()->finished() >= 1; }, 30s));

    const std::lock_guard<std::mutex> lock(log->mutex);
    ASSERT_FALSE(log->threads.empty());
    for (const std::thread::id thread : log->threads) {
        EXPECT_NE(thread, std::this_thread::get_id());
    }
    const DatabaseCheckpointer::Outcome& first = log->outcomes.front();
    EXPECT_EQ(first.code, SQLITE_OK);
    EXPECT_GE(first.logFrames, 50);
    EXPECT_EQ(first.checkpointedFrames, first.logFrames);
    EXPECT_EQ(database.checkpointer()->failed(), 0);
}

// With a checkpointer that copies nothing, the log only grows, far past the size at which SQLite's own
// automatic checkpoint would have copied and restarted it: the event loop's connection never
// checkpoints. Closing, the last connection copies it into the file and removes it.
TEST(DatabaseCheckpointerTest, TheEventLoopsConnectionNeverCheckpointsItselfAndClosingFoldsTheLog) {
    {
        Database database(walOptions(DatabaseCheckpointer::kDefaultPages * 10, [](sqlite3*) {
            return DatabaseCheckpointer::Outcome{SQLITE_OK, 0, 0};
        }));
        fill(database, 1500, 100);
        EXPECT_GE(QFileInfo(databasePath() + QStringLiteral("-wal")).size(), 1500 * kPageSize);
        EXPECT_EQ(fillerRows(database.connection()), 1500);
    }
    EXPECT_FALSE(QFileInfo::exists(databasePath() + QStringLiteral("-wal")));
    EXPECT_FALSE(QFileInfo::exists(databasePath() + QStringLiteral("-shm")));
    SqliteConnection reopened(databasePath());
    EXPECT_EQ(fillerRows(reopened), 1500);
}

// A checkpoint that fails is logged as a warning; the commits go on into the log, which keeps them, and
// once the log has grown by another checkpoint's worth the next one is tried.
TEST(DatabaseCheckpointerTest, AFailedCheckpointIsLoggedAsAWarningAndTheNextCommitStillSucceeds) {
    test::LogCapture capture;
    std::atomic_bool failing{true};
    Database database(walOptions(40, [&failing](sqlite3* connection) {
        if (failing) {
            return DatabaseCheckpointer::Outcome{SQLITE_IOERR_WRITE, -1, -1};
        }
        return DatabaseCheckpointer::passiveCheckpoint(connection);
    }));
    fill(database, 60, 60);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return database.checkpointer()->finished() >= 1; }, 30s));
    const QList<LogEntry> warnings =
        capture.withMessage(QStringLiteral("Checkpoint of the write-ahead log failed; commits go on into the log"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings.front().level, LogLevel::warning);
    EXPECT_EQ(warnings.front().data->at("code"), SQLITE_IOERR_WRITE);
    EXPECT_EQ(warnings.front().data->at("path").get<QString>(), databasePath());
    EXPECT_EQ(database.checkpointer()->failed(), 1);

    database.customStatement(QStringLiteral("INSERT INTO filler (data) VALUES (x'01')"));
    EXPECT_EQ(fillerRows(database.connection()), 61);

    failing = false;
    fill(database, 100, 50);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return database.checkpointer()->finished() >= 2; }, 30s));
    EXPECT_EQ(database.checkpointer()->failed(), 1);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Write-ahead log checkpointed")).size(),
              database.checkpointer()->finished() - 1);
}

// A real failure, not a stand-in: the checkpointer cannot open the file it is given.
TEST(DatabaseCheckpointerTest, AFileTheCheckpointerCannotOpenIsAWarningNotACrash) {
    test::LogCapture capture;
    DatabaseCheckpointer checkpointer(test::testDir() + QStringLiteral("/missing.sqlite"), {});
    checkpointer.request();
    ASSERT_TRUE(test::runEventLoopUntil([&] { return checkpointer.finished() >= 1; }, 30s));
    EXPECT_EQ(checkpointer.failed(), 1);
    const QList<LogEntry> warnings =
        capture.withMessage(QStringLiteral("Checkpoint of the write-ahead log failed; commits go on into the log"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings.front().data->at("code"), SQLITE_CANTOPEN);
    EXPECT_FALSE(QFileInfo::exists(test::testDir() + QStringLiteral("/missing.sqlite")));
}

// Closing while a checkpoint runs waits for its thread (cutting the checkpoint short) and then closes the
// file whole; nothing of the stopped checkpointer reaches the event loop afterwards.
TEST(DatabaseCheckpointerTest, ClosingStopsARunningCheckpointCleanlyAndLeavesTheFileWhole) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto log = std::make_shared<CheckpointLog>();
        auto database = std::make_unique<Database>(walOptions(50, [log](sqlite3* connection) {
            ++log->started;
            return DatabaseCheckpointer::passiveCheckpoint(connection);
        }));
        fill(*database, 400, 50);
        ASSERT_TRUE(test::runEventLoopUntil([&] { return log->started > 0; }, 30s));
        database.reset();
        test::drainEventLoop();

        EXPECT_FALSE(QFileInfo::exists(databasePath() + QStringLiteral("-wal")));
        SqliteConnection reopened(databasePath());
        EXPECT_EQ(reopened.select(QStringLiteral("PRAGMA integrity_check")).front().entries().front().second.toText(),
                  QStringLiteral("ok"));
        EXPECT_EQ(fillerRows(reopened), 400 * (round + 1));
    }
}

TEST(DatabaseCheckpointerTest, AStoppedCheckpointerStartsNothingAndStopsAgainQuietly) {
    std::atomic_int runs{0};
    DatabaseCheckpointer checkpointer(databasePath(), {.pages = 1, .run = [&runs](sqlite3*) {
                                                           ++runs;
                                                           return DatabaseCheckpointer::Outcome{};
                                                       }});
    checkpointer.stop();
    checkpointer.request();
    checkpointer.logGrew(100);
    checkpointer.stop();
    test::drainEventLoop();
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(checkpointer.finished(), 0);
}

// An in-memory database and one that asks for the rollback journal have no log and no checkpointer.
TEST(DatabaseCheckpointerTest, OnlyAFileDatabaseGetsTheLog) {
    test::MigratedDatabase memory;
    EXPECT_EQ(memory.checkpointer(), nullptr);
    EXPECT_EQ(pragmaOf(memory, "journal_mode"), QStringLiteral("'memory'"));

    Database::Options options = test::MigratedDatabase::options(databasePath());
    options.writeAheadLog = false;
    Database rollback(options);
    EXPECT_EQ(pragmaOf(rollback, "journal_mode"), QStringLiteral("'delete'"));
    EXPECT_EQ(rollback.checkpointer(), nullptr);
}

} // namespace
} // namespace tovrin::db
