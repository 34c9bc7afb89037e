#include "core/error/exceptions.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/database/database_worker.h"
#include "support/event_loop_helpers.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tovrin::db {
namespace {

// A file database with a table of its own, and the worker of its connection.
class DatabaseWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_database.emplace(path());
        m_database->customStatement(QStringLiteral("CREATE TABLE filler (n INTEGER)"));
    }

    static QString path() { return test::testDir() + QStringLiteral("/worker.sqlite"); }

    static qint64 rows(Database& database) {
        return database.customSelect(QStringLiteral("SELECT COUNT(*) AS n FROM filler"))
            .front()
            .value(QStringLiteral("n"))
            .toInteger();
    }

    static void insert(Database& database, qint64 n) {
        database.customStatement(QStringLiteral("INSERT INTO filler (n) VALUES (?)"), {SqlValue(n)});
    }

    std::optional<test::MigratedDatabase> m_database;
};

QCoro::Task<std::thread::id> threadResumedOn(QCoro::Task<qint64> task) {
    co_await std::move(task);
    co_return std::this_thread::get_id();
}

// Jobs run one after the other in the order given, on a thread other than the event loop's, against the
// same file; each result comes back to the awaiting coroutine on the event loop's thread.
TEST_F(DatabaseWorkerTest, JobsRunInOrderOnTheirOwnThreadAndTheirResultsComeBackOnTheEventLoop) {
    DatabaseWorker& worker = m_database->worker();
    const std::thread::id eventLoop = std::this_thread::get_id();
    auto workerThreads = std::make_shared<std::vector<std::thread::id>>(); // written by the jobs only
    std::vector<QCoro::Task<qint64>> counts;
    for (qint64 n = 0; n < 3; ++n) {
        auto job = [n, workerThreads](DatabaseWorker::Session& session) {
            workerThreads->push_back(std::this_thread::get_id());
            insert(session.database(), n);
            return rows(session.database());
        };
        counts.push_back(worker.run(std::move(job)));
    }
    EXPECT_EQ(test::await(threadResumedOn(std::move(counts[0]))), eventLoop);
    EXPECT_EQ(test::await(std::move(counts[1])), 2);
    EXPECT_EQ(test::await(std::move(counts[2])), 3);
    ASSERT_EQ(workerThreads->size(), 3u);
    EXPECT_NE(workerThreads->front(), eventLoop);
    EXPECT_EQ(workerThreads->back(), workerThreads->front());
    EXPECT_EQ(m_database->customSelect(QStringLiteral("SELECT group_concat(n) AS ns FROM filler ORDER BY rowid"))
                  .front()
                  .value(QStringLiteral("ns"))
                  .toText(),
              QStringLiteral("0,1,2"));
}

// What a job throws reaches the coroutine that awaits it, as it was thrown; the worker goes on with the
// next job.
TEST_F(DatabaseWorkerTest, WhatAJobThrowsReachesTheAwaitingCoroutineAndTheWorkerGoesOn) {
    DatabaseWorker& worker = m_database->worker();
    auto badStatement = [](DatabaseWorker::Session& session) {
        session.database().customStatement(QStringLiteral("INSERT INTO no_such_table VALUES (1)"));
        return 0;
    };
    try {
        test::await(worker.run(std::move(badStatement)));
        FAIL() << "the failed statement was not reported";
    } catch (const DatabaseException& error) {
        EXPECT_TRUE(error.engineMessage().contains(QStringLiteral("no_such_table")))
            << error.engineMessage().toStdString();
    }
    auto thrown = [](DatabaseWorker::Session&) -> int { throw std::runtime_error("job failed"); };
    EXPECT_THROW(test::await(worker.run(std::move(thrown))), std::runtime_error);
    auto fine = [](DatabaseWorker::Session& session) {
        insert(session.database(), 7);
        return rows(session.database());
    };
    EXPECT_EQ(test::await(worker.run(std::move(fine))), 1);
}

// Stopping ends the running job at its next statement, so its transaction rolls back; the job waiting
// behind it and every job given afterwards fail as not done. Nothing of them is in the file.
TEST_F(DatabaseWorkerTest, StoppingRollsTheRunningJobBackAndFailsTheWaitingOnes) {
    DatabaseWorker::Settings settings;
    settings.path = path();
    DatabaseWorker worker(settings);
    std::promise<void> started;
    std::future<void> running = started.get_future();
    auto endless = [&started](DatabaseWorker::Session& session) {
        qint64 written = 0;
        session.database().transaction([&] {
            insert(session.database(), 0);
            started.set_value();
            // Bounded, so that a stop that does not reach the job fails the test instead of hanging it.
            for (written = 1; written < 50000000; ++written) {
                insert(session.database(), written);
            }
        });
        return written;
    };
    QCoro::Task<qint64> first = worker.run(std::move(endless));
    QCoro::Task<qint64> second = worker.run([](DatabaseWorker::Session& session) {
        insert(session.database(), -1);
        return qint64(1);
    });
    running.wait();
    worker.stop();
    const auto expectNotDone = [](QCoro::Task<qint64>&& task, const char* which) {
        SCOPED_TRACE(which);
        try {
            test::await(std::move(task));
            ADD_FAILURE() << "the job was done";
        } catch (const DatabaseException& error) {
            EXPECT_EQ(error.extendedCode() & 0xff, SQLITE_INTERRUPT) << error.engineMessage().toStdString();
        }
    };
    expectNotDone(std::move(first), "running");
    expectNotDone(std::move(second), "waiting");
    expectNotDone(worker.run([](DatabaseWorker::Session&) { return qint64(1); }), "given after the stop");
    EXPECT_EQ(rows(*m_database), 0);
}

// Each commit of the worker reaches the database's table notices, and so its watchers, on the event loop;
// a job that rolls back reports nothing.
TEST_F(DatabaseWorkerTest, CommitsOfTheWorkerReachTheWatchersOfTheDatabase) {
    std::vector<QSet<QString>> notices;
    const Subscription listening =
        m_database->tableUpdates().listen([&notices](const QSet<QString>& tables) { notices.push_back(tables); });
    std::vector<qint64> watched;
    const auto watcher = m_database->watch<qint64>({QStringLiteral("filler")}, [this] { return rows(*m_database); });
    const Subscription watching = watcher->stream().listen([&watched](const qint64& n) { watched.push_back(n); });
    test::drainEventLoop();
    ASSERT_EQ(watched, std::vector<qint64>{0});

    DatabaseWorker& worker = m_database->worker();
    test::await(worker.run([](DatabaseWorker::Session& session) {
        session.database().transaction([&] {
            insert(session.database(), 1);
            insert(session.database(), 2);
        });
        return 0;
    }));
    test::drainEventLoop();
    EXPECT_EQ(notices, (std::vector<QSet<QString>>{{QStringLiteral("filler")}}));
    EXPECT_EQ(watched, (std::vector<qint64>{0, 2}));

    EXPECT_THROW(test::await(worker.run([](DatabaseWorker::Session& session) {
                     session.database().transaction([&] {
                         insert(session.database(), 3);
                         throw std::runtime_error("rolled back");
                     });
                     return 0;
                 })),
                 std::runtime_error);
    test::drainEventLoop();
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_EQ(watched, (std::vector<qint64>{0, 2}));
}

// While a worker transaction is open the event loop's connection reads the last committed rows without
// waiting; a transaction of its own that reads and then writes waits for the worker's commit and then
// sees its rows, instead of failing as busy.
TEST_F(DatabaseWorkerTest, TheEventLoopReadsDuringAWorkerTransactionAndItsWritesWaitForTheCommit) {
    DatabaseWorker& worker = m_database->worker();
    std::promise<void> written;
    std::future<void> writtenSeen = written.get_future();
    std::promise<void> readDone;
    std::shared_future<void> mayCommit = readDone.get_future().share();
    QCoro::Task<int> job = worker.run([&written, mayCommit](DatabaseWorker::Session& session) {
        session.database().transaction([&] {
            insert(session.database(), 1);
            written.set_value();
            mayCommit.wait();
        });
        return 0;
    });
    writtenSeen.wait();
    EXPECT_EQ(rows(*m_database), 0);
    readDone.set_value();
    const qint64 seen = m_database->transaction([&] {
        const qint64 before = rows(*m_database);
        insert(*m_database, 2);
        return before;
    });
    EXPECT_EQ(seen, 1);
    test::await(std::move(job));
    EXPECT_EQ(rows(*m_database), 2);
}

// Closing the database stops its worker first; the next worker, on the reopened file, runs as before.
TEST_F(DatabaseWorkerTest, ClosingTheDatabaseStopsItsWorkerAndAReopenedOneGetsANewWorker) {
    test::await(m_database->worker().run([](DatabaseWorker::Session& session) {
        insert(session.database(), 1);
        return 0;
    }));
    m_database->close();
    EXPECT_FALSE(m_database->isOpen());
    EXPECT_EQ(test::await(m_database->worker().run([](DatabaseWorker::Session& session) {
                  insert(session.database(), 2);
                  return rows(session.database());
              })),
              2);
}

QCoro::Task<void> noteOutcome(QCoro::Task<qint64> task, std::optional<int>& failedWith) {
    try {
        co_await std::move(task);
        failedWith = SQLITE_OK;
    } catch (const DatabaseException& error) {
        failedWith = error.extendedCode() & 0xff;
    }
}

// Closing the database while a job runs and another waits settles both: the running one rolls back, the
// waiting one never runs, and each awaiting coroutine resumes with its failure on the loop's next turn.
TEST_F(DatabaseWorkerTest, ClosingTheDatabaseWithJobsInFlightFailsEachAwaitingCoroutine) {
    std::promise<void> started;
    std::future<void> running = started.get_future();
    auto endless = [&started](DatabaseWorker::Session& session) {
        qint64 written = 0;
        session.database().transaction([&] {
            insert(session.database(), 0);
            started.set_value();
            for (written = 1; written < 50000000; ++written) {
                insert(session.database(), written);
            }
        });
        return written;
    };
    std::optional<int> first;
    std::optional<int> second;
    QCoro::Task<void> awaitingFirst = noteOutcome(m_database->worker().run(std::move(endless)), first);
    QCoro::Task<void> awaitingSecond = noteOutcome(m_database->worker().run([](DatabaseWorker::Session& session) {
        insert(session.database(), -1);
        return qint64(1);
    }),
                                                   second);
    running.wait();
    m_database->close();
    test::drainEventLoop();
    EXPECT_TRUE(awaitingFirst.isReady());
    EXPECT_TRUE(awaitingSecond.isReady());
    EXPECT_EQ(first, SQLITE_INTERRUPT);
    EXPECT_EQ(second, SQLITE_INTERRUPT);
    EXPECT_EQ(rows(*m_database), 0);
}

// Work given to repeat runs step by step, letting the jobs given meanwhile in between, until a step says
// it is done; a stop drops it where it is.
TEST_F(DatabaseWorkerTest, RepeatedWorkRunsInStepsBetweenOtherJobsUntilItIsDoneOrStopped) {
    DatabaseWorker& worker = m_database->worker();
    // Both written by the worker's jobs only.
    auto steps = std::make_shared<std::vector<QString>>();
    auto done = std::make_shared<int>(0);
    worker.repeat([steps, done](DatabaseWorker::Session& session) {
        insert(session.database(), ++*done);
        steps->push_back(QStringLiteral("step"));
        return *done < 3;
    });
    QCoro::Task<qint64> between = worker.run([steps](DatabaseWorker::Session& session) {
        steps->push_back(QStringLiteral("job"));
        return rows(session.database());
    });
    EXPECT_EQ(test::await(std::move(between)), 1);
    for (int asked = 0; asked < 100; ++asked) {
        if (test::await(worker.run([done](DatabaseWorker::Session&) { return *done; })) == 3) {
            break;
        }
    }
    EXPECT_EQ(*steps, (std::vector<QString>{QStringLiteral("step"), QStringLiteral("job"), QStringLiteral("step"),
                                            QStringLiteral("step")}));
    EXPECT_EQ(rows(*m_database), 3);

    // Endless work ends with the database.
    m_database->worker().repeat([](DatabaseWorker::Session& session) {
        insert(session.database(), 100);
        return true;
    });
    m_database->close();
    test::drainEventLoop();
    const qint64 afterClose = rows(*m_database);
    test::drainEventLoop();
    EXPECT_EQ(rows(*m_database), afterClose);
}

// A database in memory cannot be opened by a second connection, so it has no worker.
TEST(DatabaseWorkerInMemoryTest, ADatabaseInMemoryHasNoWorker) {
    test::MigratedDatabase database;
    EXPECT_FALSE(database.isFile());
    EXPECT_THROW(database.worker(), StateError);
}

} // namespace
} // namespace tovrin::db
