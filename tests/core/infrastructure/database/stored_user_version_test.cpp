#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/database/sqlite_connection.h"
#include "core/infrastructure/database/stored_user_version.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace tovrin::db {
namespace {

QString databaseWith(const QString& name, int version, bool wal) {
    const QString path = test::testDir() + QLatin1Char('/') + name;
    SqliteConnection connection(path);
    if (wal) {
        connection.select(QStringLiteral("PRAGMA journal_mode = WAL"));
    }
    connection.execute(QStringLiteral("CREATE TABLE t (x)"));
    connection.execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
    return path;
}

TEST(StoredUserVersionTest, TheVersionComesFromTheFileOrItIsRefused) {
    EXPECT_EQ(readStoredUserVersion(databaseWith(QStringLiteral("plain.sqlite"), 12, false)), 12);
    EXPECT_EQ(readStoredUserVersion(databaseWith(QStringLiteral("wal.sqlite"), 17, true)), 17);

    const QString empty = test::testDir() + QStringLiteral("/empty.sqlite");
    test::writeTextFile(empty, QByteArray());
    EXPECT_EQ(readStoredUserVersion(empty), 0);

    const QString notes = test::testDir() + QStringLiteral("/notes.sqlite");
    test::writeTextFile(notes, QByteArray("not a database at all, just words; ").repeated(10));
    const QString shortFile = test::testDir() + QStringLiteral("/short.sqlite");
    test::writeTextFile(shortFile, QByteArray("SQLite format 3", 16));
    for (const QString& path : {notes, shortFile, test::testDir() + QStringLiteral("/missing.sqlite")}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_THROW(readStoredUserVersion(path), DatabaseException);
    }
}

void run(sqlite3* connection, const char* sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(connection, sql, nullptr, nullptr, &message), SQLITE_OK)
        << sql << ": " << (message != nullptr ? message : "");
    sqlite3_free(message);
}

// Copies the database file and its log as they are now: what a power cut would leave.
void copyImage(const QString& from, const QString& to) {
    ASSERT_TRUE(QFile::copy(from, to));
    if (QFileInfo::exists(from + QStringLiteral("-wal"))) {
        ASSERT_TRUE(QFile::copy(from + QStringLiteral("-wal"), to + QStringLiteral("-wal")));
    }
}

// What SQLite itself recovers from the image: opened for writing, it replays the log's committed part.
int versionSqliteRecovers(const QString& file) {
    SqliteConnection connection(file);
    return static_cast<int>(
        connection.select(QStringLiteral("PRAGMA user_version")).front().entries().front().second.toInteger());
}

// Images of a file in write-ahead-log mode taken through unfinished transactions (whose pages spill into
// the log uncommitted), commits, a checkpoint and a restart of the log over older frames: the version read
// from the bytes is the one SQLite recovers from a copy of the same image, and reading leaves the file and
// its log byte for byte as they were, with no "-shm" made beside them.
TEST(StoredUserVersionTest, AFileInWalModeHoldsTheVersionItsLogCommitted) {
    const QString live = test::testDir() + QStringLiteral("/live.sqlite");
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(live.toUtf8().constData(), &writer), SQLITE_OK);
    sqlite3_wal_autocheckpoint(writer, 0);
    run(writer, "PRAGMA journal_mode = WAL; PRAGMA cache_size = 2; CREATE TABLE t (x BLOB); PRAGMA user_version = 1");
    int images = 0;
    const auto checkImage = [&](const char* moment, int committed) {
        SCOPED_TRACE(::testing::Message() << moment << ", committed version " << committed);
        const QString folder = test::makeTestSubdir(QStringLiteral("image%1").arg(images++));
        const QString image = folder + QStringLiteral("/image.sqlite");
        const QString mirror = folder + QStringLiteral("/mirror.sqlite");
        copyImage(live, image);
        copyImage(live, mirror);
        const QByteArray fileBefore = test::readFileBytes(image);
        const QByteArray logBefore = test::readFileBytes(image + QStringLiteral("-wal"));

        EXPECT_EQ(readStoredUserVersion(image), committed);
        EXPECT_EQ(versionSqliteRecovers(mirror), committed);
        EXPECT_EQ(test::readFileBytes(image), fileBefore);
        EXPECT_EQ(test::readFileBytes(image + QStringLiteral("-wal")), logBefore);
        EXPECT_FALSE(QFileInfo::exists(image + QStringLiteral("-shm")));
    };
    for (int version = 2; version <= 7; ++version) {
        run(writer, QStringLiteral("BEGIN; PRAGMA user_version = %1; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                   "SELECT i + 1 FROM n WHERE i < 150) INSERT INTO t SELECT randomblob(3000) FROM n")
                        .arg(version)
                        .toUtf8()
                        .constData());
        checkImage("in an unfinished transaction", version - 1);
        run(writer, "COMMIT");
        checkImage("after the commit", version);
        if (version == 3) {
            run(writer, "PRAGMA wal_checkpoint(PASSIVE)");
            checkImage("after a checkpoint", version);
        }
        if (version == 5) {
            // The next transaction writes the log from its start, over the frames of the runs before it.
            run(writer, "PRAGMA wal_checkpoint(RESTART)");
            checkImage("after a restart", version);
        }
    }
    sqlite3_close(writer);
}

} // namespace
} // namespace tovrin::db
