/*
 * Runs the backup service on real SQLite files: taking snapshots, pruning and listing old backups,
 * restoring one and reading a file's schema version. The fixture gives the service a fake clock
 * with a fixed time, so the names of new backups are known in advance, and it captures the log,
 * whose messages and data are checked as part of the behaviour. Backups are expected in a
 * db_backups folder beside the database. Several tests use a raw sqlite3 handle to hold a
 * transaction open or to produce the files a crash would leave. Folder contents and raw bytes are
 * checked before a file is opened for its rows, since opening it can change what lies beside it.
 */
#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/database/migration/backup/backup_file_name.h"
#include "core/infrastructure/database/migration/backup/database_backup_service_impl.h"
#include "core/infrastructure/database/sqlite_connection.h"
#include "core/util/json.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>

namespace tovrin::db {
namespace {

using std::chrono::days;
using std::chrono::hours;

// A small database with one table of names at the given schema version.
void makeDatabase(const QString& path, int version, const QStringList& names) {
    // SQLite creates a missing file but not a missing folder, and backups are made here in a
    // folder that may not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    SqliteConnection connection(path);
    connection.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS item (name TEXT NOT NULL)"));
    for (const QString& name : names) {
        connection.execute(QStringLiteral("INSERT INTO item (name) VALUES (?)"), {name});
    }
    connection.execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

// Returns the rows in name order, so tests can compare them with a fixed list. It opens an
// ordinary connection, which can play in or remove side files, so tests that look at those do it
// first.
QStringList namesIn(const QString& path) {
    SqliteConnection connection(path);
    QStringList names;
    for (const SqlRow& row : connection.select(QStringLiteral("SELECT name FROM item ORDER BY name"))) {
        names << row.value(QStringLiteral("name")).toText();
    }
    return names;
}

// An ASSERT that fails in here leaves only this helper; the test is marked as failed but goes on.
void setModified(const QString& path, const DateTime& time) {
    QFile file(path);
    // The file must be open for its time to be set. ReadWrite keeps the content, where WriteOnly
    // alone would empty it.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(time.toQDateTime(), QFileDevice::FileModificationTime));
}

// Sorted by code points, not by the locale.
QStringList filesIn(const QString& folder) {
    // Hidden files are included so that leftovers of that kind show up too. Folders are left out,
    // so db_backups does not appear in a listing of the test folder. A folder that does not exist
    // gives an empty list.
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::NoSort);
    names.sort();
    return names;
}

// The members depend on their order: the clock is made from now, and the service from the clock.
class DatabaseBackupServiceTest : public ::testing::Test {
protected:
    QString backupsDir() const { return test::testDir() + QStringLiteral("/db_backups"); }
    QString databaseFile() const { return test::testDir() + QStringLiteral("/velk_db.sqlite"); }
    // The path where a snapshot of this version, taken at this time, would be stored.
    QString backupPath(int version, const DateTime& time) const {
        return backupsDir() + QLatin1Char('/') + BackupFileName::build(time, version);
    }

    // The data of the one entry with this message.
    Json dataOf(const QString& message) const {
        // EXPECT does not end the test, so the return below must cope with no entry or one without
        // data; it then gives a null Json, which fails the caller's comparison as well.
        const QList<LogEntry> found = capture.withMessage(message);
        EXPECT_EQ(found.size(), 1) << message.toStdString();
        return found.isEmpty() || !found.front().data ? Json() : *found.front().data;
    }

    test::LogCapture capture;
    DateTime now = DateTime::local(2026, 3, 5, 9, 41, 7, 254, 811);
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>(now);
    DatabaseBackupServiceImpl service{clock};
};

TEST_F(DatabaseBackupServiceTest, SnapshotCopiesTheDatabaseUnderTheNameOfItsVersionAndTime) {
    makeDatabase(databaseFile(), 14, {QStringLiteral("pump"), QStringLiteral("valve")});

    const QString backup = service.snapshot(databaseFile(), 14);

    // The clock stands at now, so the whole name can be written out, microseconds included.
    EXPECT_EQ(backup, backupsDir() + QStringLiteral("/pre-migration-v14-2026-03-05T09-41-07.254811.sqlite"));
    EXPECT_EQ(filesIn(backupsDir()), QStringList{QFileInfo(backup).fileName()});
    // The messages must come in this order; the first one appears because the folder did not exist
    // before.
    EXPECT_EQ(capture.messages(), (QStringList{QStringLiteral("Created backups directory"),
                                               QStringLiteral("Creating backup"), QStringLiteral("Backup created")}));
    for (const LogEntry& entry : capture.entries()) {
        EXPECT_EQ(entry.tag, QStringLiteral("DbBackup"));
    }
    EXPECT_EQ(dataOf(QStringLiteral("Created backups directory")), (Json{{"path", backupsDir()}}));
    EXPECT_EQ(dataOf(QStringLiteral("Creating backup")),
              (Json{{"from", databaseFile()}, {"to", backup}, {"version", 14}}));
    // The size depends on SQLite's page layout, so the expected text is computed from the finished
    // file. A file of 8192 bytes would give 8.00.
    const QString sizeKb = QString::number(static_cast<double>(QFileInfo(backup).size()) / 1024.0, 'f', 2);
    EXPECT_EQ(dataOf(QStringLiteral("Backup created")), (Json{{"path", backup}, {"sizeKb", sizeKb}, {"version", 14}}));

    EXPECT_EQ(service.readSqliteUserVersion(backup), 14);
    EXPECT_EQ(namesIn(backup), (QStringList{QStringLiteral("pump"), QStringLiteral("valve")}));
}

TEST_F(DatabaseBackupServiceTest, SnapshotDuringAnOpenWriteTransactionHoldsOnlyCommittedRows) {
    makeDatabase(databaseFile(), 14, {QStringLiteral("committed")});
    // A raw handle lets the transaction stay open across the call to the service.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open_v2(databaseFile().toUtf8().constData(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once. With a rollback journal, others may still read
    // at that point, and the new row waits in the writer's cache.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE; INSERT INTO item (name) VALUES ('uncommitted');", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);

    const QString backup = service.snapshot(databaseFile(), 14);

    // The copy let go of the file: the writer still commits.
    EXPECT_EQ(sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(writer);

    SqliteConnection copy(backup);
    // A sound file gives exactly one row with the text ok; problems are reported as other text,
    // possibly in several rows.
    const auto check = copy.select(QStringLiteral("PRAGMA integrity_check"));
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(check.front().entries().front().second.toText(), QStringLiteral("ok"));
    EXPECT_EQ(namesIn(backup), QStringList{QStringLiteral("committed")});
    // The second row is in the source by now, so its absence from the copy comes from the moment
    // of the snapshot and not from a failed insert.
    EXPECT_EQ(namesIn(databaseFile()), (QStringList{QStringLiteral("committed"), QStringLiteral("uncommitted")}));
}

// A file in write-ahead-log mode whose committed transactions are still only in its log, with a writer
// in the middle of another: the snapshot holds every committed row and none of the open transaction, is a
// file of its own (rollback journal, nothing beside it), and the writer is not held up by it.
TEST_F(DatabaseBackupServiceTest, ASnapshotOfAFileInWalModeTakesTheCommittedLogAndStandsAlone) {
    makeDatabase(databaseFile(), 14, {QStringLiteral("in the file")});
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open_v2(databaseFile().toUtf8().constData(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // Turns automatic checkpoints off, so no commit moves pages from the log into the database
    // file.
    sqlite3_wal_autocheckpoint(writer, 0);
    // The version rises to 15 in the log alone, while makeDatabase wrote 14 into the file. A
    // snapshot that reports 15 must therefore have read the log. The last insert stays in an open
    // transaction.
    ASSERT_EQ(sqlite3_exec(writer,
                           "PRAGMA journal_mode = WAL; INSERT INTO item (name) VALUES ('in the log'); "
                           "PRAGMA user_version = 15; BEGIN IMMEDIATE; INSERT INTO item (name) VALUES ('uncommitted');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Makes sure that there is a log to read; without one the test would prove nothing about it.
    ASSERT_GT(QFileInfo(databaseFile() + QStringLiteral("-wal")).size(), 0);

    const QString backup = service.snapshot(databaseFile(), 15);

    // Continues the transaction that was open during the snapshot, which shows that the writer
    // kept its lock and can still commit.
    EXPECT_EQ(sqlite3_exec(writer, "INSERT INTO item (name) VALUES ('after'); COMMIT", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(filesIn(backupsDir()), QStringList{QFileInfo(backup).fileName()});
    // Bytes 18 and 19 of a SQLite header are the write and read format, both 2 for a file in
    // write-ahead-log mode. A plain copy of the source would carry that 2 over. Twenty bytes are
    // enough to reach index 19.
    const QByteArray header = test::readFileBytes(backup).left(20);
    EXPECT_EQ(header.at(18), 1); // the rollback journal
    EXPECT_EQ(header.at(19), 1);
    EXPECT_EQ(service.readSqliteUserVersion(backup), 15);
    EXPECT_EQ(namesIn(backup), (QStringList{QStringLiteral("in the file"), QStringLiteral("in the log")}));
    // The writer stays open until here because the last connection to close moves the log into the
    // file and deletes it.
    sqlite3_close(writer);
}

TEST_F(DatabaseBackupServiceTest, ASnapshotThatCannotBeMadeThrowsAndLeavesNoFile) {
    // Repeated 40 times, the text is 1320 bytes long, more than a SQLite header, so the file fails
    // for its content and not for being too short.
    test::writeTextFile(test::testDir() + QStringLiteral("/notes.sqlite"),
                        QByteArray("these are notes, not a database; ").repeated(40));
    for (const QString& source :
         {test::testDir() + QStringLiteral("/notes.sqlite"), test::testDir() + QStringLiteral("/missing.sqlite")}) {
        SCOPED_TRACE(source.toStdString());
        // Drops the messages of the previous source, so each pass judges its own log.
        capture.clear();
        EXPECT_THROW(service.snapshot(source, 14), DatabaseException);
        // Holds as well if the folder was never created. A partly written backup would show up
        // here.
        EXPECT_EQ(filesIn(backupsDir()), QStringList());
        EXPECT_TRUE(capture.withMessage(QStringLiteral("Backup created")).isEmpty());
    }
}

TEST_F(DatabaseBackupServiceTest, AFileLeftWithAHotJournalIsRefusedNotCopiedHalfWritten) {
    // A crash in the middle of a large transaction: the file holds uncommitted pages and the journal
    // the pages they replaced. Only a connection that may write can roll that back.
    makeDatabase(databaseFile(), 14, {QStringLiteral("committed")});
    const QString crashed = test::testDir() + QStringLiteral("/crashed.sqlite");
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open_v2(databaseFile().toUtf8().constData(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // A cache of one page makes SQLite write changed pages to the file before the commit. The 2000
    // names of 200 digits each come to 400000 bytes, far more than that cache holds.
    ASSERT_EQ(sqlite3_exec(writer,
                           "PRAGMA cache_size = 1; BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                           "FROM n WHERE i < 2000) INSERT INTO item (name) SELECT printf('%0200d', i) FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Both copies are taken while the transaction is open and the writer idle, so file and journal
    // belong together. Copied after the rollback, there would be no half-written state.
    ASSERT_TRUE(QFile::copy(databaseFile(), crashed));
    ASSERT_TRUE(QFile::copy(databaseFile() + QStringLiteral("-journal"), crashed + QStringLiteral("-journal")));
    // Affects only the original. The copy keeps its journal, and no connection is left that owns
    // it, just as after a crash.
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    const QByteArray before = test::readFileBytes(crashed);

    EXPECT_THROW(service.snapshot(crashed, 14), DatabaseException);
    // The version is the committed one, read from the bytes without rolling anything back.
    EXPECT_EQ(service.readSqliteUserVersion(crashed), 14);

    // The refusal leaves no backup behind and changes neither the bytes of the source nor its
    // journal, so a connection that may write can still recover the file later.
    EXPECT_EQ(filesIn(backupsDir()), QStringList());
    EXPECT_EQ(test::readFileBytes(crashed), before);
    EXPECT_TRUE(QFileInfo::exists(crashed + QStringLiteral("-journal")));
}

TEST_F(DatabaseBackupServiceTest, PruningKeepsTheThreeNewestByTheTimeInTheirNames) {
    QStringList paths;
    // Version 10 is dated five days before now and version 14 one day before, so by name the
    // higher version is the newer one.
    for (int version = 10; version <= 14; ++version) {
        const QString path = backupPath(version, now.subtract(days(15 - version)));
        test::writeTextFile(path, "backup");
        // File dates run the other way, so pruning by them would keep the wrong ones.
        setModified(path, DateTime::local(2026, 3, 1).subtract(days(version)));
        paths << path;
    }
    // Neither name parses as a backup: the first has no time part. They must survive and must not
    // count towards the total of 5.
    test::writeTextFile(backupsDir() + QStringLiteral("/pre-migration-v12.sqlite"), "not a backup");
    test::writeTextFile(backupsDir() + QStringLiteral("/backup.sqlite"), "not a backup");

    service.pruneOldBackups();

    // Versions 12 to 14 remain. The dated v12 name sorts before pre-migration-v12.sqlite because a
    // hyphen comes before a dot in code point order.
    EXPECT_EQ(filesIn(backupsDir()), (QStringList{QStringLiteral("backup.sqlite"), QFileInfo(paths[2]).fileName(),
                                                  QStringLiteral("pre-migration-v12.sqlite"),
                                                  QFileInfo(paths[3]).fileName(), QFileInfo(paths[4]).fileName()}));
    EXPECT_EQ(dataOf(QStringLiteral("Pruning old backups")), (Json{{"total", 5}, {"keep", 3}, {"deleting", 2}}));
    // One message is expected for each deleted file. The list is sorted before the comparison, so
    // the order of deletion is left open.
    QStringList deleted;
    for (const LogEntry& entry : capture.withMessage(QStringLiteral("Deleted backup"))) {
        deleted << entry.data->at("path").get<QString>();
    }
    deleted.sort();
    EXPECT_EQ(deleted, (QStringList{paths[0], paths[1]}));
    EXPECT_EQ(dataOf(QStringLiteral("Backup pruning complete")), (Json{{"deleted", 2}}));
}

// Three is exactly the number that is kept. At this limit a message of its own is logged, and the
// one that announces deletions must be absent.
TEST_F(DatabaseBackupServiceTest, PruningThreeBackupsDeletesNothing) {
    for (int version = 12; version <= 14; ++version) {
        test::writeTextFile(backupPath(version, now.subtract(days(15 - version))), "backup");
    }

    service.pruneOldBackups();

    EXPECT_EQ(filesIn(backupsDir()).size(), 3);
    EXPECT_EQ(dataOf(QStringLiteral("No backups to prune")), (Json{{"total", 3}, {"keep", 3}}));
    EXPECT_TRUE(capture.withMessage(QStringLiteral("Pruning old backups")).isEmpty());
}

TEST_F(DatabaseBackupServiceTest, ListingIsNewestFirstAndDatesAnUnreadableNameByTheFile) {
    const QString newest = backupPath(14, now);
    // One and a half times 1048576 bytes, which sizeMb shows as 1.50.
    test::writeTextFile(newest, QByteArray(1572864, 'x'));
    const QString older = backupPath(13, now.subtract(days(1)));
    test::writeTextFile(older, "backup");
    // The version in this name can be read but the time cannot, so the entry takes the file's
    // modified time. That is set to 3 March, older than the two others, and puts it last.
    const QString garbage = backupsDir() + QStringLiteral("/pre-migration-v12-garbage.sqlite");
    test::writeTextFile(garbage, "backup");
    const DateTime garbageModified = DateTime::local(2026, 3, 3, 8, 0, 0);
    setModified(garbage, garbageModified);
    test::writeTextFile(backupsDir() + QStringLiteral("/pre-migration-v12.sqlite"), "not a backup");
    test::writeTextFile(backupsDir() + QStringLiteral("/backup.sqlite"), "not a backup");
    // A folder whose name would parse as a backup from 4 March. It must not be listed, since only
    // files count.
    QDir().mkpath(backupsDir() + QStringLiteral("/pre-migration-v9-2026-03-04T00-00-00.000.sqlite"));

    const QList<DbBackupInfo> backups = service.listBackups();

    ASSERT_EQ(backups.size(), 3);
    EXPECT_EQ(backups[0], (DbBackupInfo{newest, 14, now, 1572864}));
    EXPECT_EQ(backups[0].sizeMb(), QStringLiteral("1.50"));
    EXPECT_EQ(backups[1], (DbBackupInfo{older, 13, now.subtract(days(1)), 6}));
    EXPECT_EQ(backups[2], (DbBackupInfo{garbage, 12, garbageModified, 6}));

    const QList<LogEntry> warnings =
        capture.withMessage(QStringLiteral("Backup name has no readable time; using file modified time"));
    // One warning, for the name without a time. The two names that parse fully cause none, nor do
    // the two that are no backup names.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings.front().level, LogLevel::warning);
    EXPECT_EQ(*warnings.front().data, (Json{{"filename", "pre-migration-v12-garbage.sqlite"},
                                            {"modified", garbageModified.toIso8601String()}}));
    EXPECT_EQ(dataOf(QStringLiteral("Listed backups")), (Json{{"count", 3}}));
}

TEST_F(DatabaseBackupServiceTest, RestoreReplacesTheDatabaseAndRemovesItsStaleSideFiles) {
    makeDatabase(databaseFile(), 15, {QStringLiteral("current")});
    // The restored file lies in db_backups, which makeDatabase creates, and differs from the
    // current one in version and rows, so the two cannot be confused.
    const QString backup = backupPath(14, now.subtract(hours(1)));
    makeDatabase(backup, 14, {QStringLiteral("restored")});
    // SQLite finds these files by the database's name plus a suffix, so any that stayed would be
    // taken as belonging to the restored file.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        test::writeTextFile(databaseFile() + QString::fromLatin1(suffix), "left behind by a crash");
    }
    const DbBackupInfo info{backup, 14, now.subtract(hours(1)), QFileInfo(backup).size()};

    service.restore(info, databaseFile());

    // Checked before the database is opened. The list also shows that restoring leaves no
    // temporary file in the folder.
    EXPECT_EQ(filesIn(test::testDir()), QStringList{QStringLiteral("velk_db.sqlite")});
    // The backup is copied, not moved, and can be restored again.
    EXPECT_TRUE(QFileInfo::exists(backup));
    EXPECT_EQ(dataOf(QStringLiteral("Restoring backup")),
              (Json{{"from", backup}, {"to", databaseFile()}, {"version", 14}}));
    EXPECT_EQ(dataOf(QStringLiteral("Backup restored")), (Json{{"path", databaseFile()}, {"version", 14}}));
    EXPECT_EQ(service.readSqliteUserVersion(databaseFile()), 14);
    EXPECT_EQ(namesIn(databaseFile()), QStringList{QStringLiteral("restored")});
}

// The replaced file was in write-ahead-log mode and a crash left committed transactions in its log: that
// log belongs to the old file, and played into the restored one it would bring the old rows back over it
// (or break it). The restore removes it, so the file holds the backup's rows alone.
TEST_F(DatabaseBackupServiceTest, RestoreOverAFileWithACommittedLogLeavesOnlyTheBackup) {
    makeDatabase(databaseFile(), 15, {QStringLiteral("current")});
    const QString backup = backupPath(14, now.subtract(hours(1)));
    makeDatabase(backup, 14, {QStringLiteral("restored")});
    // A folder of its own lets the copy keep the database's file name. The log and shared-memory
    // files are found by that name, so all three must stay together.
    const QString crashed = test::makeTestSubdir(QStringLiteral("crashed")) + QStringLiteral("/velk_db.sqlite");
    {
        sqlite3* writer = nullptr;
        ASSERT_EQ(sqlite3_open_v2(databaseFile().toUtf8().constData(), &writer, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        sqlite3_wal_autocheckpoint(writer, 0);
        ASSERT_EQ(sqlite3_exec(writer,
                               "PRAGMA journal_mode = WAL; DELETE FROM item; INSERT INTO item (name) VALUES ('in "
                               "the stale log'); PRAGMA user_version = 15",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // The empty suffix stands for the database itself. The copies are taken while the writer
        // is open, because closing the last connection would move the log into the file and remove
        // it.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            ASSERT_TRUE(
                QFile::copy(databaseFile() + QString::fromLatin1(suffix), crashed + QString::fromLatin1(suffix)));
        }
        sqlite3_close(writer);
    }
    // Puts the crashed state back in place of the cleanly closed database. QFile::copy does not
    // overwrite, so the target is removed first; a side file that is already gone does no harm, as
    // that result is not checked.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile::remove(databaseFile() + QString::fromLatin1(suffix));
        ASSERT_TRUE(QFile::copy(crashed + QString::fromLatin1(suffix), databaseFile() + QString::fromLatin1(suffix)));
    }
    // Confirms that the log really replaces the row of the main file. The check uses the copies,
    // because opening the database itself would use up the log that the restore has to deal with.
    ASSERT_EQ(namesIn(crashed), QStringList{QStringLiteral("in the stale log")});

    service.restore(DbBackupInfo{backup, 14, now.subtract(hours(1)), QFileInfo(backup).size()}, databaseFile());

    EXPECT_FALSE(QFileInfo::exists(databaseFile() + QStringLiteral("-wal")));
    EXPECT_FALSE(QFileInfo::exists(databaseFile() + QStringLiteral("-shm")));
    EXPECT_EQ(service.readSqliteUserVersion(databaseFile()), 14);
    EXPECT_EQ(namesIn(databaseFile()), QStringList{QStringLiteral("restored")});
}

TEST_F(DatabaseBackupServiceTest, RestoreOfAVanishedBackupThrowsAndLeavesTheDatabaseUntouched) {
    makeDatabase(databaseFile(), 15, {QStringLiteral("current")});
    const QByteArray before = test::readFileBytes(databaseFile());
    // Only the name is made; no file is ever written there.
    const QString gone = backupPath(14, now);

    // A try block instead of EXPECT_THROW, because the message is checked too and must end with
    // the missing path.
    try {
        service.restore(DbBackupInfo{gone, 14, now, 4096}, databaseFile());
        FAIL() << "restore did not throw";
    } catch (const std::exception& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("Backup file does not exist: ") + gone);
    }

    // The missing backup has to be noticed before the old database is touched, or both would be
    // lost.
    EXPECT_EQ(test::readFileBytes(databaseFile()), before);
    EXPECT_EQ(filesIn(test::testDir()), QStringList{QStringLiteral("velk_db.sqlite")});
    EXPECT_TRUE(capture.withMessage(QStringLiteral("Backup restored")).isEmpty());
}

TEST_F(DatabaseBackupServiceTest, ReadingTheVersionNeverThrows) {
    const QString versioned = test::testDir() + QStringLiteral("/versioned.sqlite");
    makeDatabase(versioned, 7, {});
    const QString unversioned = test::testDir() + QStringLiteral("/unversioned.sqlite");
    // Version 0 is a valid answer and differs from no answer at all, which stands for a file that
    // could not be read.
    makeDatabase(unversioned, 0, {});
    const QString text = test::testDir() + QStringLiteral("/text.sqlite");
    test::writeTextFile(text, QByteArray("plain text, no database here. ").repeated(40));
    const QString missing = test::testDir() + QStringLiteral("/missing.sqlite");

    // What one call should give: the version, if any, and the single message logged with its
    // level.
    struct Case {
        QString file;
        std::optional<int> version;
        const char* message;
        LogLevel level;
    };
    // A missing file is an expected situation and logged at debug level, while a file that exists
    // but is no database is an error.
    const Case cases[] = {
        {versioned, 7, "Read user_version", LogLevel::debug},
        {unversioned, 0, "Read user_version", LogLevel::debug},
        {text, std::nullopt, "Failed to read user_version", LogLevel::error},
        {missing, std::nullopt, "DB file does not exist", LogLevel::debug},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        capture.clear();
        // For a missing file both this and the later reading are empty, so the comparison covers
        // every case.
        const QByteArray before = QFileInfo::exists(c.file) ? test::readFileBytes(c.file) : QByteArray();

        EXPECT_EQ(service.readSqliteUserVersion(c.file), c.version);

        // Exactly one message per call. The ASSERT also protects the access to the first entry
        // below.
        ASSERT_EQ(capture.messages(), QStringList{QString::fromLatin1(c.message)});
        const LogEntry& entry = capture.entries().front();
        EXPECT_EQ(entry.level, c.level);
        // The version key is expected only when a version was read; otherwise the data holds the
        // path alone.
        Json expected{{"path", c.file}};
        if (c.version) {
            expected["version"] = *c.version;
        }
        EXPECT_EQ(*entry.data, expected);
        if (c.level == LogLevel::error) {
            EXPECT_TRUE(entry.exception.has_value());
        }
        // Reading changes nothing and leaves nothing behind.
        EXPECT_EQ(QFileInfo::exists(c.file) ? test::readFileBytes(c.file) : QByteArray(), before);
        EXPECT_FALSE(QFileInfo::exists(c.file + QStringLiteral("-journal")));
    }
    // Opening a missing path with a connection that may create files would leave an empty database
    // there.
    EXPECT_FALSE(QFileInfo::exists(missing));
}

} // namespace
} // namespace tovrin::db
