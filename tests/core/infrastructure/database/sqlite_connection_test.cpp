/*
 * Tests the SQLite connection wrapper on real databases, from the settings it is opened with to
 * transactions and the reading of rows. Nested transaction() calls become savepoints inside one
 * outer BEGIN; an exception from a body undoes that level and then passes on to the caller. Change
 * reports and after-commit actions wait for the outermost commit. Several tests set an interceptor
 * that records statement texts, to compare what was run with what was asked for. The last test
 * covers the check of column values before an insert.
 */
#include "core/infrastructure/app/app_paths.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/database/migration/backup/database_backup_service_impl.h"
#include "core/infrastructure/database/sqlite_connection.h"
#include "support/event_loop_helpers.h"
#include "support/fake_wall_clock.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"
#include "support/test_ids.h"

#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovrin::db {
namespace {

// Records the text of every statement run, in order, to show what the log would see.
class RecordingInterceptor final : public QueryInterceptor {
public:
    QStringList statements;

    // The statement runs only because it is called here; an interceptor that left out the call
    // would record work never done. The text is added first, so a statement that fails is on the
    // list too.
    void runStatement(QueryKind, const QString& sql, const std::function<std::optional<qint64>()>& statement) override {
        statements << sql;
        statement();
    }
    // A batch is run but leaves no text of its own in the list.
    void runBatched(int, const std::function<void()>& batch) override { batch(); }
};

QString pragmaText(SqliteConnection& connection, const char* pragma) {
    const auto rows = connection.select(QStringLiteral("PRAGMA ") + QString::fromLatin1(pragma));
    return rows.empty() ? QString() : rows.front().entries().front().second.toDebugString();
}

TEST(SqliteConnectionPragmaTest, TheApplicationsConnectionRunsWithItsChosenSettings) {
    const auto clock = std::make_shared<test::FakeWallClock>();
    const auto database = Database::openConnection(clock, std::make_shared<DatabaseBackupServiceImpl>(clock));
    test::drainEventLoop();
    SqliteConnection& connection = database->connection();
    // An in-memory database can't use the write-ahead log, so the settings below make sense only
    // for a file.
    ASSERT_NE(connection.path(), QStringLiteral(":memory:"));
    // SQLite reads a negative cache_size as KiB and a positive one as a number of pages, so -16000
    // means about 16 MB whatever the page size.
    const std::vector<std::pair<const char*, QString>> expected = {
        {"temp_store", QStringLiteral("2")},         // MEMORY
        {"synchronous", QStringLiteral("2")},        // FULL: the log is synced at each commit
        {"journal_mode", QStringLiteral("'wal'")},   // the write-ahead log
        {"wal_autocheckpoint", QStringLiteral("0")}, // checkpoints run off the event loop, never on it
        {"cache_size", QStringLiteral("-16000")},    // in KiB
        {"foreign_keys", QStringLiteral("0")},       // as the schema has always run
    };
    for (const auto& [pragma, value] : expected) {
        EXPECT_EQ(pragmaText(connection, pragma), value) << pragma;
    }
}

// The text search relies on the SQLite it runs on: full-text tables with the trigram tokenizer, which finds
// any substring of three or more characters whatever its case.
TEST(SqliteConnectionPragmaTest, TheLinkedSqliteHasFullTextTablesWithTheTrigramTokenizer) {
    SqliteConnection connection(QStringLiteral(":memory:"));
    EXPECT_EQ(connection.select(QStringLiteral("SELECT sqlite_compileoption_used('ENABLE_FTS5') AS used"))
                  .front()
                  .value(QStringLiteral("used"))
                  .toInteger(),
              1);
    connection.execute(QStringLiteral("CREATE VIRTUAL TABLE words USING fts5(text, tokenize = 'trigram')"));
    connection.execute(QStringLiteral("INSERT INTO words (text) VALUES ('Feed PUMP housing'), ('Valve')"));
    // The inner double quotes make "pump h" one phrase, space included. The match therefore runs
    // across the gap between two words, and against upper-case PUMP.
    const auto found =
        connection.select(QStringLiteral("SELECT text FROM words WHERE words MATCH ?"), {QStringLiteral("\"pump h\"")});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().value(QStringLiteral("text")).toText(), QStringLiteral("Feed PUMP housing"));
}

// With the write-ahead log another program's writer does not stop reads; the write-lock check is what
// tells that the file is in use.
TEST(SqliteConnectionWriteLockTest, AnotherWriterIsFoundByTheWriteLockCheckNotByReading) {
    // A file, because two connections have to open the same database.
    const QString path = test::testDir() + QStringLiteral("/locked.sqlite");
    SqliteConnection connection(path);
    ASSERT_TRUE(connection.useWriteAheadLog({}));
    connection.execute(QStringLiteral("CREATE TABLE items (n INTEGER)"));
    connection.checkWriteLock();

    SqliteConnection other(path);
    // In write-ahead-log mode EXCLUSIVE takes the write lock at once but doesn't shut out readers.
    other.execute(QStringLiteral("BEGIN EXCLUSIVE"));
    other.execute(QStringLiteral("INSERT INTO items (n) VALUES (1)"));
    // A reader sees the last commit, so the other connection's uncommitted row is missing.
    EXPECT_TRUE(connection.select(QStringLiteral("SELECT n FROM items")).empty());
    try {
        connection.checkWriteLock();
        // Reached only if the check did not throw.
        ADD_FAILURE() << "the write lock was free";
    } catch (const DatabaseException& error) {
        EXPECT_EQ(error.problem(), DatabaseException::Problem::busy);
    }
    // A failed check must not leave a transaction open, or later statements on this connection
    // would become part of it.
    EXPECT_FALSE(connection.inTransaction());

    other.execute(QStringLiteral("ROLLBACK"));
    connection.checkWriteLock();
    connection.execute(QStringLiteral("INSERT INTO items (n) VALUES (2)"));
    // Only the 2 is there; the other connection's 1 went with its rollback.
    EXPECT_EQ(connection.select(QStringLiteral("SELECT n FROM items")).size(), 1u);
}

class SqliteConnectionTransactionTest : public ::testing::Test {
protected:
    SqliteConnectionTransactionTest() : connection(test::testDir() + QStringLiteral("/nested.sqlite")) {
        // The table is created before the interceptor is set, so this statement stays out of the
        // recorded texts.
        connection.execute(QStringLiteral("CREATE TABLE items (n INTEGER PRIMARY KEY)"));
        connection.setInterceptor(interceptor);
    }

    // n is the primary key, so a test can add each number only once while its row stands.
    void add(int n) { connection.execute(QStringLiteral("INSERT INTO items (n) VALUES (?)"), {n}); }

    std::vector<qint64> items() {
        std::vector<qint64> result;
        for (const SqlRow& row : connection.select(QStringLiteral("SELECT n FROM items ORDER BY n"))) {
            result.push_back(row.value(QStringLiteral("n")).toInteger());
        }
        return result;
    }

    std::shared_ptr<RecordingInterceptor> interceptor = std::make_shared<RecordingInterceptor>();
    SqliteConnection connection;
};

TEST_F(SqliteConnectionTransactionTest, AFailedInnerSavepointIsUndoneAndTheOuterOnesGoOn) {
    // Run twice over: the second round reuses the savepoint statements of the first.
    for (int round = 0; round < 2; ++round) {
        // Offsets of 0 and 10 keep the keys of the two rounds apart.
        const int base = round * 10;
        connection.transaction([&] {
            add(base + 1);
            connection.transaction([&] {
                add(base + 2);
                // EXPECT_THROW catches the exception here, inside the middle body, so the middle
                // transaction doesn't fail with it.
                EXPECT_THROW(connection.transaction([&] {
                    add(base + 3);
                    throw std::runtime_error("inner fails");
                }),
                             std::runtime_error);
                add(base + 4);
            });
            add(base + 5);
            // Undoing the inner savepoint has not ended the transaction around it.
            EXPECT_TRUE(connection.inTransaction());
        });
        EXPECT_FALSE(connection.inTransaction());
    }
    // Only 3 and 13 are missing, the rows added in the failing savepoints.
    EXPECT_EQ(items(), (std::vector<qint64>{1, 2, 4, 5, 11, 12, 14, 15}));
}

TEST_F(SqliteConnectionTransactionTest, ASavepointReleasedAndThenUndoneByItsParentLeavesNothing) {
    connection.transaction([&] {
        add(1);
        EXPECT_THROW(connection.transaction([&] {
            add(2);
            // Releasing a savepoint hands its work to the parent and makes nothing permanent. So 3
            // disappears with 2 when the middle level is undone, though its own body succeeded.
            connection.transaction([&] { add(3); });
            throw std::runtime_error("middle fails after its inner one committed");
        }),
                     std::runtime_error);
        // A savepoint at the same depth works normally after the failed one.
        connection.transaction([&] { add(4); });
    });
    EXPECT_EQ(items(), (std::vector<qint64>{1, 4}));

    // The same rule one level up: 6 was released into the outer transaction and is lost with 5
    // when that one rolls back.
    EXPECT_THROW(connection.transaction([&] {
        add(5);
        connection.transaction([&] { add(6); });
        throw std::runtime_error("outer fails");
    }),
                 std::runtime_error);
    EXPECT_EQ(items(), (std::vector<qint64>{1, 4}));
}

TEST_F(SqliteConnectionTransactionTest, TransactionStatementsKeepTheirTexts) {
    connection.transaction([&] {
        connection.transaction([&] {
            try {
                // Caught within the body of the first savepoint, so that one is released and the
                // outer transaction commits.
                connection.transaction([&] { throw std::runtime_error("innermost fails"); });
            } catch (const std::runtime_error&) {
            }
        });
    });
    EXPECT_THROW(connection.transaction([&] { throw std::runtime_error("outer fails"); }), std::runtime_error);
    // The number in a savepoint's name is its depth. ROLLBACK TO undoes the work but leaves the
    // savepoint in place, so a RELEASE has to follow it; the outermost level needs only a plain
    // ROLLBACK.
    EXPECT_EQ(interceptor->statements, (QStringList{
                                           QStringLiteral("BEGIN"),
                                           QStringLiteral("SAVEPOINT tovrin_sp_1"),
                                           QStringLiteral("SAVEPOINT tovrin_sp_2"),
                                           QStringLiteral("ROLLBACK TO SAVEPOINT tovrin_sp_2"),
                                           QStringLiteral("RELEASE SAVEPOINT tovrin_sp_2"),
                                           QStringLiteral("RELEASE SAVEPOINT tovrin_sp_1"),
                                           QStringLiteral("COMMIT"),
                                           QStringLiteral("BEGIN"),
                                           QStringLiteral("ROLLBACK"),
                                       }));
}

TEST_F(SqliteConnectionTransactionTest, ChangesAreReportedOncePerTableAfterCommit) {
    connection.execute(QStringLiteral("CREATE TABLE others (n INTEGER)"));
    std::vector<QSet<QString>> reports;
    connection.setChangeListener([&](const QSet<QString>& tables) { reports.push_back(tables); });
    connection.transaction([&] {
        for (int n = 1; n <= 50; ++n) {
            add(n);
            connection.execute(QStringLiteral("INSERT INTO others (n) VALUES (?)"), {n});
        }
        // Nothing is reported while a rollback could still take the changes back.
        EXPECT_TRUE(reports.empty());
    });
    // A hundred inserts give one report, which names each of the two tables once.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (QSet<QString>{QStringLiteral("items"), QStringLiteral("others")}));

    // Outside a transaction a statement commits by itself, so it gets its own report.
    add(100);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], (QSet<QString>{QStringLiteral("items")}));
}

// What waits for a commit runs once the outermost transaction has committed, and never for work that was
// rolled back; an action that fails leaves the commit standing.
TEST_F(SqliteConnectionTransactionTest, ActionsAfterCommitRunOnlyForWorkThatStood) {
    QStringList ran;
    // The returned lambda copies name, a parameter that is gone when the action runs, and refers
    // to ran, which lives as long as the test.
    const auto note = [&](const char* name) { return [&ran, name] { ran << QString::fromLatin1(name); }; };
    // With no transaction open there is nothing to wait for, so the action runs at once.
    connection.afterCommit(note("outside"));
    EXPECT_EQ(ran, QStringList{QStringLiteral("outside")});

    connection.transaction([&] {
        add(1);
        connection.afterCommit(note("outer"));
        EXPECT_THROW(connection.transaction([&] {
            connection.afterCommit(note("undone savepoint"));
            throw std::runtime_error("inner fails");
        }),
                     std::runtime_error);
        connection.transaction([&] {
            // Registered before "released savepoint", so it also shows that a failing action
            // doesn't stop the ones after it.
            connection.afterCommit([] { throw std::runtime_error("the action fails"); });
            connection.afterCommit(note("released savepoint"));
        });
        // Still only "outside": releasing a savepoint is not yet the commit its actions wait for.
        EXPECT_EQ(ran.size(), 1);
    });
    EXPECT_THROW(connection.transaction([&] {
        connection.afterCommit(note("rolled back"));
        throw std::runtime_error("outer fails");
    }),
                 std::runtime_error);

    // The actions ran in the order of their registration.
    EXPECT_EQ(ran,
              (QStringList{QStringLiteral("outside"), QStringLiteral("outer"), QStringLiteral("released savepoint")}));
    EXPECT_EQ(items(), (std::vector<qint64>{1}));
    EXPECT_FALSE(connection.inTransaction());
}

// Rows handed over one by one are read in place; an error from the reader ends the statement, which is
// then as good as new.
TEST(SqliteConnectionSelectEachTest, RowsAreReadInPlaceInOrder) {
    SqliteConnection connection(QStringLiteral(":memory:"));
    connection.execute(QStringLiteral("CREATE TABLE items (n INTEGER, label TEXT)"));
    connection.execute(QStringLiteral("INSERT INTO items VALUES (1, 'Pumpe für Kühlung'), (2, NULL), (3, '')"));
    // Set after the table is filled, so that only the SELECT is recorded.
    auto interceptor = std::make_shared<RecordingInterceptor>();
    connection.setInterceptor(interceptor);
    const QString sql = QStringLiteral("SELECT n, label FROM items WHERE n >= ? ORDER BY n");

    QStringList seen;
    // NULL and empty text must stay apart: row 2 gives "null", while row 3 gives "text " with
    // nothing after it. The values are copied into strings inside the callback, as the view is
    // meant for the current row.
    connection.selectEach(sql, {1}, [&](const SqlRowView& row) {
        EXPECT_EQ(row.size(), 2);
        seen << QString::number(row.integer(0)) + QLatin1Char(' ') +
                    (row.isNull(1)
                         ? QStringLiteral("null")
                         : (row.isText(1) ? QStringLiteral("text ") : QString()) + QString::fromUtf8(row.utf8(1)));
    });
    EXPECT_EQ(seen, QStringList({QStringLiteral("1 text Pumpe für Kühlung"), QStringLiteral("2 null"),
                                 QStringLiteral("3 text ")}));
    // Three rows were read, but the statement was recorded once.
    EXPECT_EQ(interceptor->statements, QStringList({sql}));

    int calls = 0;
    EXPECT_THROW(connection.selectEach(sql, {1},
                                       [&](const SqlRowView&) {
                                           ++calls;
                                           throw std::runtime_error("stop");
                                       }),
                 std::runtime_error);
    // The error stopped the reading at the first of three rows.
    EXPECT_EQ(calls, 1);
    qint64 sum = 0;
    connection.selectEach(sql, {2}, [&](const SqlRowView& row) { sum += row.integer(0); });
    // 2 + 3: after the error, the same text starts afresh with its new parameter instead of going
    // on from where the failed run stopped.
    EXPECT_EQ(sum, 5);
}

TEST(DatabaseValidationTest, ColumnsInAnyOrderAreCheckedLikeTheTablesOrder) {
    test::MigratedDatabase db;
    const TableInfo& nodes = NodesCompanion::tableInfo();
    // The node's columns backwards, the name too long and the type left out.
    const SqlColumns columns = {
        {QStringLiteral("updated_at"), SqlValue(qint64(1))},
        {QStringLiteral("created_at"), SqlValue(qint64(1))},
        {QStringLiteral("name"), SqlValue(QString(5000, QLatin1Char('x')))},
        {QStringLiteral("project_id"), SqlValue(test::ulid('p'))},
        {QStringLiteral("user_id"), SqlValue(test::ulid('u'))},
        {QStringLiteral("id"), SqlValue(test::ulid('n'))},
    };
    // Stays empty if the insert goes through, and the size check below then ends the test before
    // the list is indexed.
    QStringList problems;
    try {
        db.insertColumns(nodes, "NodesCompanion", columns);
    } catch (const InvalidDataException& e) {
        problems = e.problems();
    }
    ASSERT_EQ(problems.size(), 2) << problems.join(QStringLiteral("; ")).toStdString();
    // The problems follow the table's order, name before type, not the reversed order of the
    // input. Both are collected before the exception is thrown, and the limit itself is left out
    // of the comparison.
    EXPECT_TRUE(problems[0].startsWith(QStringLiteral("name: at most "))) << problems[0].toStdString();
    EXPECT_EQ(problems[1], QStringLiteral("type: required value missing"));
}

} // namespace
} // namespace tovrin::db
