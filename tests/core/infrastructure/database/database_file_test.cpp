/*
 * Checks what opening the application's database file does to that file and when a backup of it is
 * taken first. Most tests put a file of a chosen schema version at the resolved path, open it
 * through `openWith`, and then call `connection()` or `prepare()` before looking at the results.
 * Those are the version reached, the names in the backup folder, the captured log messages or the
 * raw bytes on disk. The expectations take 15 as the current schema version, so 14 and 0 count as
 * older and 16 as newer.
 */
#include "core/error/exceptions.h"
#include "core/infrastructure/app/app_paths.h"
#include "core/infrastructure/database/database.h"
#include "core/infrastructure/database/database_migration.h"
#include "core/infrastructure/database/migration/backup/database_backup_service_impl.h"
#include "core/infrastructure/database/stored_user_version.h"
#include "legacy_database_builder.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace tovrin::db {
namespace {

// The real backup service, with a switch that makes taking a snapshot fail.
class ScriptedBackupService final : public DatabaseBackupService {
public:
    // Read on every snapshot call, so a test sets it through its own shared pointer before opening
    // the database.
    bool failSnapshot = false;
    DatabaseBackupServiceImpl real{std::make_shared<SystemWallClock>()};

    QString snapshot(const QString& databaseFile, int versionBefore) override {
        // Throws before the real service is reached, so no backup file is written; the text is
        // what the failed-backup test finds in the log entry.
        if (failSnapshot) {
            throw StateError(QStringLiteral("disk full"));
        }
        return real.snapshot(databaseFile, versionBefore);
    }
    void pruneOldBackups() override { real.pruneOldBackups(); }
    QList<DbBackupInfo> listBackups() override { return real.listBackups(); }
    void restore(const DbBackupInfo& backup, const QString& databaseFile) override {
        real.restore(backup, databaseFile);
    }
    std::optional<int> readSqliteUserVersion(const QString& file) override { return real.readSqliteUserVersion(file); }
};

std::shared_ptr<ScriptedBackupService> backupService() {
    return std::make_shared<ScriptedBackupService>();
}

std::unique_ptr<Database> openWith(std::shared_ptr<DatabaseBackupService> backups) {
    return Database::openConnection(std::make_shared<SystemWallClock>(), std::move(backups));
}

// Sorted by name. A backup folder that does not exist also gives an empty list, so "no backup"
// needs no folder to be there.
QStringList backupNames() {
    return QDir(AppPaths::applicationSupportDir() + QStringLiteral("/db_backups")).entryList(QDir::Files, QDir::Name);
}

void writeFileAtVersion(int version) {
    SqliteConnection raw(Database::resolveDatabaseFile());
    raw.execute(QStringLiteral("CREATE TABLE placeholder (x INTEGER)"));
    raw.execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

TEST(DatabaseFileTest, WithoutAFileNothingIsBackedUpAndTheFirstStatementCreatesIt) {
    tovrin::test::LogCapture capture;
    const auto db = openWith(backupService());
    tovrin::test::drainEventLoop(); // the prepare routine runs on the next turn
    EXPECT_EQ(db->path(), AppPaths::applicationSupportDir() + QStringLiteral("/velk_db.sqlite"));
    // Must stay ahead of the `connection()` call below, which creates the file; a turn of the
    // event loop alone does not.
    EXPECT_FALSE(QFileInfo::exists(db->path()));
    EXPECT_EQ(DatabaseMigration::readUserVersion(db->connection()), 15);
    EXPECT_TRUE(backupNames().isEmpty());
    const QStringList messages = capture.messages();
    // Index of the first message that matches exactly, so the comparisons below check the order of
    // logging.
    const auto position = [&](const QString& m) { return messages.indexOf(m); };
    EXPECT_LT(position(QStringLiteral("Initializing database connection...")),
              position(QStringLiteral("Database file: ") + db->path()));
    EXPECT_LT(position(QStringLiteral("Opening foreground database connection...")),
              position(QStringLiteral("Foreground database connection established")));
    EXPECT_LT(position(QStringLiteral("Foreground database connection established")),
              position(QStringLiteral("Post-migration integrity check passed")));
}

TEST(DatabaseFileTest, AnOlderFileIsBackedUpOnceBeforeItIsOpened) {
    tovrin::test::LogCapture capture;
    const QString photos = tovrin::test::testDir() + QStringLiteral("/photos");
    LegacyDatabaseBuilder::build(Database::resolveDatabaseFile(), 14, photos);
    const auto db = openWith(backupService());
    EXPECT_EQ(DatabaseMigration::readUserVersion(db->connection()), 15);
    const QStringList names = backupNames();
    ASSERT_EQ(names.size(), 1);
    EXPECT_TRUE(names.front().startsWith(QStringLiteral("pre-migration-v14-"))) << names.front().toStdString();
    // Windows does not allow a colon in a file name, so a time in the name must be written without
    // one.
    EXPECT_FALSE(names.front().contains(QLatin1Char(':')));
    SqliteConnection backup(AppPaths::applicationSupportDir() + QStringLiteral("/db_backups/") + names.front());
    EXPECT_EQ(DatabaseMigration::readUserVersion(backup), 14); // taken before the upgrade
    EXPECT_EQ(capture.withMessage(QStringLiteral("Schema upgrade detected: v14 \u2192 v15. Creating backup...")).size(),
              1);
}

TEST(DatabaseFileTest, AnInterruptedWriteIsRolledBackSoTheBackupStillHappens) {
    const QString file = Database::resolveDatabaseFile();
    tovrin::test::writeTextFile(file, QByteArray());
    LegacyDatabaseBuilder::build(tovrin::test::testDir() + QStringLiteral("/source.sqlite"), 14,
                                 tovrin::test::testDir() + QStringLiteral("/photos"));
    {
        SqliteConnection raw(tovrin::test::testDir() + QStringLiteral("/source.sqlite"));
        // Committed before the big transaction starts, so rolling that back leaves the table in
        // place with no rows and the count at the end can be 0.
        raw.execute(QStringLiteral("CREATE TABLE item (name TEXT)"));
    }
    // Freeze a large uncommitted transaction as a crash would leave it: file plus hot journal.
    const QString source = tovrin::test::testDir() + QStringLiteral("/source.sqlite");
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open_v2(source.toUtf8().constData(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // The one-page cache makes SQLite spill changed pages into the file before any commit. The
    // 2000 names of 200 characters come to about 400,000 bytes, far more than the cache holds, so
    // the file has uncommitted pages and the journal has the originals.
    ASSERT_EQ(sqlite3_exec(writer,
                           "PRAGMA cache_size = 1; BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                           "FROM n WHERE i < 2000) INSERT INTO item (name) SELECT printf('%0200d', i) FROM n;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // `QFile::copy` does not overwrite, so the empty file made above has to go first.
    QFile::remove(file);
    ASSERT_TRUE(QFile::copy(source, file));
    // SQLite finds a journal only by the database's name plus `-journal`. Both copies must be made
    // while the transaction is open, because the rollback below removes the source's journal.
    ASSERT_TRUE(QFile::copy(source + QStringLiteral("-journal"), file + QStringLiteral("-journal")));
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);

    const auto db = openWith(backupService());
    db->prepare();
    const QStringList names = backupNames();
    ASSERT_EQ(names.size(), 1);
    EXPECT_TRUE(names.front().startsWith(QStringLiteral("pre-migration-v14-")));
    // Zero rows show that the journal was played back; without that, some of the 2000 inserted
    // rows or a damaged file would remain.
    EXPECT_EQ(db->customSelect(QStringLiteral("SELECT COUNT(*) AS n FROM item")).front().value(QStringLiteral("n")),
              SqlValue(0));
}

TEST(DatabaseFileTest, CurrentAndNewerFilesGetNoBackup) {
    for (const int version : {15, 16}) {
        SCOPED_TRACE(version);
        // The second round needs a fresh file, since creating `placeholder` again in the first
        // round's file would fail.
        QFile::remove(Database::resolveDatabaseFile());
        writeFileAtVersion(version);
        const auto db = openWith(backupService());
        db->prepare();
        EXPECT_TRUE(backupNames().isEmpty());
    }
}

// A newer build's file in write-ahead-log mode, its last transactions still only in the log: the open
// refuses it, and closing the refused file copies nothing of the log into it.
TEST(DatabaseFileTest, ANewerFileInWalModeThatTheOpenRefusesKeepsItsLog) {
    const QString file = Database::resolveDatabaseFile();
    // Built in a folder of its own, so that closing the writer touches only the image and not the
    // copy under test.
    const QString image = tovrin::test::makeTestSubdir(QStringLiteral("image")) + QStringLiteral("/velk_db.sqlite");
    {
        sqlite3* writer = nullptr;
        ASSERT_EQ(sqlite3_open(image.toUtf8().constData(), &writer), SQLITE_OK);
        // Zero turns automatic checkpoints off, so the table and the version 16 set below stay in
        // the log and do not reach the main file.
        sqlite3_wal_autocheckpoint(writer, 0);
        ASSERT_EQ(sqlite3_exec(writer,
                               "PRAGMA journal_mode = WAL; CREATE TABLE placeholder (x INTEGER); "
                               "PRAGMA user_version = 16",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // Copied before the writer closes: the last connection to close would fold the log into
        // the file and delete it.
        ASSERT_TRUE(QFile::copy(image, file));
        ASSERT_TRUE(QFile::copy(image + QStringLiteral("-wal"), file + QStringLiteral("-wal")));
        sqlite3_close(writer);
    }
    const QByteArray fileBefore = tovrin::test::readFileBytes(file);
    const QByteArray logBefore = tovrin::test::readFileBytes(file + QStringLiteral("-wal"));

    auto db = openWith(backupService());
    EXPECT_THROW(db->connection(), DatabaseException);
    // Closing comes before the comparisons because that is when SQLite would normally checkpoint
    // and remove the log.
    db.reset();

    EXPECT_EQ(tovrin::test::readFileBytes(file), fileBefore);
    EXPECT_EQ(tovrin::test::readFileBytes(file + QStringLiteral("-wal")), logBefore);
    // The main file's own header does not hold 16 yet, so this value has to come from the log.
    EXPECT_EQ(readStoredUserVersion(file), 16);
    EXPECT_TRUE(backupNames().isEmpty());
}

TEST(DatabaseFileTest, AFailedBackupIsLoggedAndTheUpgradeStillRuns) {
    const auto backups = backupService();
    backups->failSnapshot = true;
    tovrin::test::LogCapture capture;
    writeFileAtVersion(0);
    {
        // A never-versioned file counts as an old one.
        SqliteConnection raw(Database::resolveDatabaseFile());
        // Leaves a file that exists at version 0 but has no tables, unlike the first test, where
        // there is no file at all.
        raw.execute(QStringLiteral("DROP TABLE placeholder"));
    }
    const auto db = openWith(backups);
    // Reaching 15 shows that the exception from the snapshot did not stop the open or the upgrade.
    EXPECT_EQ(DatabaseMigration::readUserVersion(db->connection()), 15);
    const auto failed = capture.withMessage(QStringLiteral("Failed to create pre-migration backup"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.front().exception, QStringLiteral("disk full"));
}

} // namespace
} // namespace tovrin::db
