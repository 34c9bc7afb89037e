/*
 * Runs the database recovery actions against real SQLite files in a test directory and checks both
 * their answers and what they leave on disk. The fixture builds a repository from a fixed clock,
 * fixed package data, a recording share sheet and a scripted restarter, while backups go through
 * the real service. A test prepares files, awaits an action, then looks at the answer, the files,
 * the captured log and the fields of the fakes. Because the clock is set to one value, file names
 * that carry its milliseconds can be written out in full. The CSV tests at the end need no
 * repository and call the export directly.
 */
#include "core/domain/services/app/app_restarter.h"
#include "core/infrastructure/database/migration/backup/database_backup_service_impl.h"
#include "core/infrastructure/database/native_sqlite.h"
#include "core/infrastructure/database/sqlite_connection.h"
#include "core/infrastructure/platform/device_info_service.h"
#include "core/shared/logger/export/log_export_service.h"
#include "core/shared/logger/export/share_sheet.h"
#include "core/util/json.h"
#include "features/database_recovery/data/repositories/recovery_actions_repository_impl.h"
#include "features/database_recovery/data/services/database_csv_export.h"
#include "features/diagnostic_logs/domain/usecases/export_diagnostic_logs.h"
#include "support/event_loop_helpers.h"
#include "support/fake_wall_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

namespace tovrin {
namespace {

// Gives the same version and build on each read, so tests can expect 1.4.2 and 77 literally. With
// fails set it throws instead, and the support text then has to fall back to "unknown".
class FixedPackageInfo final : public PackageInfoProvider {
public:
    bool fails = false;
    PackageInfo read() override {
        if (fails) {
            throw std::runtime_error("no package information");
        }
        return {QStringLiteral("Tovrin"), QStringLiteral("1.4.2"), QStringLiteral("77")};
    }
};

// Keeps what it was offered as it was during the share (the file goes once the share has ended).
class RecordingShareSheet final : public ShareSheet {
public:
    QStringList paths;
    QString subject;
    QString text;
    ShareResult answer = ShareResult::shared;
    // Takes precedence over answer: once set, the share ends in an exception with this message.
    std::optional<QString> failWith;
    // The text is read before failWith is looked at, so a failing share still leaves its content
    // to check. files.value(0) gives an empty path for an empty list, where indexing would be out
    // of range. As this is a coroutine, the exception is kept in the task and comes out where the
    // task is awaited, not at the call.
    QCoro::Task<ShareResult> shareFiles(QStringList files, QString title) override {
        paths = files;
        subject = title;
        text = QString::fromUtf8(test::readFileBytes(files.value(0)));
        if (failWith) {
            throw std::runtime_error(failWith->toStdString());
        }
        co_return answer;
    }
};

// Ends both exports with the same empty-log failure, so a test can follow that failure up through
// ExportDiagnosticLogs and the repository without needing any log.
class NoLogsExportService final : public LogExportService {
public:
    QCoro::Task<FailureOr<ShareResult>> exportCurrentLogs() override {
        co_return Left(LogExportEmptyFailure(kLogExportEmptyMessage));
    }
    QCoro::Task<FailureOr<QString>> exportWithOptions(LogExportFormat, std::optional<LogLevel>,
                                                      std::optional<std::chrono::microseconds>) override {
        co_return Left(LogExportEmptyFailure(kLogExportEmptyMessage));
    }
};

class ScriptedRestarter final : public AppRestarter {
public:
    QString refusal; // empty: the restart goes ahead
    int calls = 0;
    // The call is counted before the outcome is decided, so refused restarts count as well. A
    // refusal is written through error, which therefore has to point to a string; on success it is
    // left untouched.
    bool restart(QString* error) override {
        ++calls;
        if (!refusal.isEmpty()) {
            *error = refusal;
            return false;
        }
        return true;
    }
};

// The fixture and the repository hold the same fakes through shared pointers, so a test can change
// package->fails, share->answer or restarter->refusal after construction and the next action sees
// it.
class RecoveryActionsRepositoryTest : public ::testing::Test {
protected:
    RecoveryActionsRepositoryTest() {
        // These digits reappear in the expected names db_export_1765000000123.csv and
        // velk_db_reset_1765000000123.sqlite, so a change here has to be made there too.
        clock->setMilliseconds(1765000000123);
        RecoveryActionsRepositoryImpl::Dependencies dependencies;
        dependencies.backups = backups;
        dependencies.exportDiagnosticLogs =
            std::make_shared<ExportDiagnosticLogs>(std::make_shared<NoLogsExportService>());
        dependencies.packageInfo = package;
        dependencies.shareSheet = share;
        dependencies.clock = clock;
        dependencies.restarter = restarter;
        // Counts the request instead of closing anything, which lets the reset and restore tests
        // check that it came exactly once. The lambda holds this, which stays valid because the
        // fixture owns the repository.
        dependencies.closeDatabase = [this] { ++closes; };
        dependencies.supportEmail = QStringLiteral("help@example.org");
        dependencies.temporaryRoot = test::makeTestSubdir(QStringLiteral("tmp"));
        repository = std::make_unique<RecoveryActionsRepositoryImpl>(std::move(dependencies));
    }

    // None of the dependencies set above carries this path, so the name has to match the file the
    // repository looks for by itself.
    QString databaseFile() const { return test::testDir() + QStringLiteral("/velk_db.sqlite"); }

    // Writes a database whose rows cover the awkward CSV cases: a comma with quotes, a line break,
    // a NULL and a real number without a fraction. The version decides how the file relates to the
    // required 15: 16 is a newer build's file, 14 an older one's. The connection is local, so it
    // is gone before the test touches the file.
    void makeDatabase(int version) {
        db::SqliteConnection connection(databaseFile());
        connection.execute(QStringLiteral("CREATE TABLE items (id TEXT, name TEXT, size INTEGER, ratio REAL)"));
        // A table without rows, to show that the export still writes its title and header.
        connection.execute(QStringLiteral("CREATE TABLE empty_things (a TEXT, b INTEGER)"));
        connection.execute(QStringLiteral("INSERT INTO items VALUES (?, ?, ?, ?)"),
                           {QStringLiteral("i1"), QStringLiteral("Pump, \"big\""), qint64(12), 2.5});
        connection.execute(QStringLiteral("INSERT INTO items VALUES (?, ?, ?, ?)"),
                           {QStringLiteral("i2"), QStringLiteral("two\r\nlines"), db::SqlValue(), 3.0});
        connection.execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
    }

    test::LogCapture capture;
    // Has to stay above backups: members are initialized in the order they are declared, and the
    // backup service is given this clock.
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>();
    std::shared_ptr<db::DatabaseBackupServiceImpl> backups = std::make_shared<db::DatabaseBackupServiceImpl>(clock);
    std::shared_ptr<FixedPackageInfo> package = std::make_shared<FixedPackageInfo>();
    std::shared_ptr<RecordingShareSheet> share = std::make_shared<RecordingShareSheet>();
    std::shared_ptr<ScriptedRestarter> restarter = std::make_shared<ScriptedRestarter>();
    int closes = 0;
    // Declared last and so destroyed first, while the counter and the fakes it uses still exist.
    std::unique_ptr<RecoveryActionsRepositoryImpl> repository;
};

TEST_F(RecoveryActionsRepositoryTest, DiagnosticsOfAMissingFileHoldOnlyTheFirstFourKeys) {
    const FailureOr<Json> result = test::await(repository->getDatabaseDiagnostics());
    ASSERT_TRUE(result.isRight());
    // Comparing the dumped text checks the order of the keys as well as their values. In
    // alphabetical order dbFileExists would come before requiredDbVersion, so this also relies on
    // Json keeping the order of insertion.
    EXPECT_EQ(result.right().dump(),
              R"({"appVersion":"1.4.2","buildNumber":"77","requiredDbVersion":15,"dbFileExists":false})");
}

TEST_F(RecoveryActionsRepositoryTest, DiagnosticsOfAFileThatIsNoDatabaseCarryTheReadError) {
    // 4096 equal bytes have a size and a date but no SQLite header. The file facts can therefore
    // be gathered while reading the version fails, and the answer is still a right one that
    // carries the error as data.
    test::writeTextFile(databaseFile(), QByteArray(4096, 'x'));
    const Json map = test::await(repository->getDatabaseDiagnostics()).right();
    EXPECT_EQ(map.at("dbFileSize"), 4096);
    EXPECT_TRUE(map.at("actualDbVersion").is_null());
    EXPECT_TRUE(map.at("dbReadError").get<QString>().contains(QStringLiteral("file is not a database"))) << map.dump();
    EXPECT_EQ(capture.withMessage(QStringLiteral("Failed to read DB version")).size(), 1);
    QStringList keys;
    for (const auto& [key, value] : map.items()) {
        keys << QString::fromStdString(key);
    }
    // List equality makes the order part of the check: the file facts come before the version, and
    // the read error comes last.
    EXPECT_EQ(keys, (QStringList{QStringLiteral("appVersion"), QStringLiteral("buildNumber"),
                                 QStringLiteral("requiredDbVersion"), QStringLiteral("dbFileExists"),
                                 QStringLiteral("dbFileSize"), QStringLiteral("dbLastModified"),
                                 QStringLiteral("actualDbVersion"), QStringLiteral("dbReadError")}));
}

// A file of a newer build: looking at it, exporting it and asking for support change nothing on disk.
TEST_F(RecoveryActionsRepositoryTest, ANewerFileIsOnlyReadAndExportedAsOneSectionPerTable) {
    makeDatabase(16);
    // Taken before the first action, so the comparison at the end covers diagnostics, export and
    // support request together.
    const QByteArray before = test::readFileBytes(databaseFile());

    const Json map = test::await(repository->getDatabaseDiagnostics()).right();
    EXPECT_EQ(map.at("actualDbVersion"), 16);
    EXPECT_FALSE(map.contains("dbReadError"));

    const FailureOr<QString> exported = test::await(repository->exportDatabaseAsCsv());
    ASSERT_TRUE(exported.isRight());
    EXPECT_EQ(exported.right(), test::testDir() + QStringLiteral("/exports/db_export_1765000000123.csv"));
    // In the second row the NULL size leaves nothing between two commas, and 3.0 keeps its
    // fraction so that it still reads as a real number. The line break inside the name stays as
    // \r\n within the quotes, while rows end in a plain \n. An empty line closes each section,
    // also that of the table without rows.
    EXPECT_EQ(QString::fromUtf8(test::readFileBytes(exported.right())),
              QStringLiteral("=== TABLE: items ===\n"
                             "id,name,size,ratio\n"
                             "\"i1\",\"Pump, \"\"big\"\"\",12,2.5\n"
                             "\"i2\",\"two\r\nlines\",,3.0\n"
                             "\n"
                             "=== TABLE: empty_things ===\n"
                             "a,b\n"
                             "\n"));

    ASSERT_TRUE(test::await(repository->contactSupportWithDiagnostics()).isRight());
    EXPECT_EQ(test::readFileBytes(databaseFile()), before);
    // Neither a backup folder nor a rollback journal may appear, as either would mean that more
    // than reading took place.
    EXPECT_FALSE(QFileInfo::exists(test::testDir() + QStringLiteral("/db_backups")));
    EXPECT_FALSE(QFileInfo::exists(databaseFile() + QStringLiteral("-journal")));
}

TEST_F(RecoveryActionsRepositoryTest, ExportWithoutADatabaseFileFailsAndWritesNothing) {
    const FailureOr<QString> result = test::await(repository->exportDatabaseAsCsv());
    ASSERT_TRUE(result.isLeft());
    EXPECT_EQ(result.left().errorMessage(), QStringLiteral("Unexpected error occurred"));
    // The folder must not even be created, so the missing database has to be noticed before the
    // output is prepared. The check relies on the test directory starting without an exports
    // folder.
    EXPECT_FALSE(QFileInfo::exists(test::testDir() + QStringLiteral("/exports")));
}

TEST_F(RecoveryActionsRepositoryTest, ContactSupportSharesTheDiagnosticsText) {
    makeDatabase(16);
    ASSERT_TRUE(test::await(repository->contactSupportWithDiagnostics()).isRight());
    // An assertion rather than an expectation, because front() below needs a path to be there.
    ASSERT_EQ(share->paths.size(), 1);
    EXPECT_EQ(share->subject, QStringLiteral("VELK App Diagnostics"));
    const QFileInfo file(share->paths.front());
    EXPECT_EQ(file.fileName(), QStringLiteral("diagnostics.txt"));
    // The folder lies under the temporaryRoot given in the constructor. Only the start of its name
    // is fixed, so the rest is left open here.
    EXPECT_TRUE(file.absolutePath().startsWith(test::testDir() + QStringLiteral("/tmp/velk_diagnostics_")));
    const QString text = share->text;
    const QStringList lines = text.split(QLatin1Char('\n'));
    // The eighth line holds the file's modification time, which comes from the file system and not
    // from the fake clock. It is therefore taken from the text itself here, and only its beginning
    // is checked below.
    EXPECT_EQ(
        lines.mid(0, 8),
        (QStringList{QStringLiteral("DATABASE RECOVERY SUPPORT REQUEST"), QStringLiteral(""),
                     QStringLiteral("App Version: 1.4.2"), QStringLiteral("Build: 77"),
                     QStringLiteral("Required DB Version: 15"), QStringLiteral("Actual DB Version: 16"),
                     QStringLiteral("DB File Size: %1 bytes").arg(QFileInfo(databaseFile()).size()), lines.at(7)}));
    EXPECT_TRUE(lines.at(7).startsWith(QStringLiteral("DB Last Modified: 20")));
    EXPECT_EQ(lines.at(9), QStringLiteral("--- Diagnostics ---"));
    EXPECT_EQ(lines.at(10), QStringLiteral("appVersion: 1.4.2"));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n---\nPlease share this information with VELK support at: "
                                             "help@example.org\n")));
}

// The folder made for the share goes once the share sheet is done with it, however the share ended,
// and the answer says how it ended.
TEST_F(RecoveryActionsRepositoryTest, ContactSupportRemovesItsFolderAndSaysHowTheShareEnded) {
    const QString root = test::testDir() + QStringLiteral("/tmp");
    // Looks at the disk anew on each call, so the same lambda serves after every share.
    const auto folders = [&root] {
        return QDir(root).entryList({QStringLiteral("velk_diagnostics_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    };
    // No database is made in this test, so these rounds also show that support can be contacted
    // when the file is missing.
    for (const ShareResult answer : {ShareResult::shared, ShareResult::dismissed}) {
        share->answer = answer;
        const FailureOr<ShareResult> result = test::await(repository->contactSupportWithDiagnostics());
        ASSERT_TRUE(result.isRight());
        EXPECT_EQ(result.right(), answer);
        EXPECT_TRUE(share->text.startsWith(QStringLiteral("DATABASE RECOVERY SUPPORT REQUEST")));
        EXPECT_TRUE(folders().isEmpty());
    }
    // From here the share sheet throws. The exception has to become a left answer, and the folder
    // has to go on this path too.
    share->failWith = QStringLiteral("no share target");
    EXPECT_TRUE(test::await(repository->contactSupportWithDiagnostics()).isLeft());
    EXPECT_TRUE(folders().isEmpty());
}

TEST_F(RecoveryActionsRepositoryTest, DiagnosticsTextOfAnEmptyMapUsesThePlaceholders) {
    // The placeholders differ by field: a missing app version or build reads "unknown", a missing
    // required version "null" and the other fields "N/A". With no entries, the Diagnostics heading
    // is followed directly by the empty line before the closing rule.
    EXPECT_EQ(RecoveryActionsRepositoryImpl::buildDiagnosticsText(Json::object(), QStringLiteral("a@b.c")),
              QStringLiteral("DATABASE RECOVERY SUPPORT REQUEST\n\nApp Version: unknown\nBuild: unknown\n"
                             "Required DB Version: null\nActual DB Version: N/A\nDB File Size: N/A bytes\n"
                             "DB Last Modified: N/A\n\n--- Diagnostics ---\n\n---\n"
                             "Please share this information with VELK support at: a@b.c\n"));
    // A failed read while contacting support does not stop it.
    package->fails = true;
    ASSERT_TRUE(test::await(repository->contactSupportWithDiagnostics()).isRight());
    // The provider's exception ends in the same placeholder that the empty map gives.
    EXPECT_TRUE(share->text.contains(QStringLiteral("App Version: unknown\n")));
}

TEST_F(RecoveryActionsRepositoryTest, ResetMovesTheFileAsideWithItsJournalAndKeepsEverythingElse) {
    makeDatabase(16);
    const QByteArray before = test::readFileBytes(databaseFile());
    // The content is no real journal; the test only compares bytes, so it must not open the
    // database through SQLite once this file is there.
    test::writeTextFile(databaseFile() + QStringLiteral("-journal"), "journal");
    test::writeTextFile(test::testDir() + QStringLiteral("/db_backups/pre-migration-v14-x.sqlite"), "backup");

    ASSERT_TRUE(test::await(repository->resetDatabase()).isRight());

    EXPECT_FALSE(QFileInfo::exists(databaseFile()));
    EXPECT_FALSE(QFileInfo::exists(databaseFile() + QStringLiteral("-journal")));
    const QString aside = test::testDir() + QStringLiteral("/velk_db_reset_1765000000123.sqlite");
    EXPECT_EQ(test::readFileBytes(aside), before);
    // The suffix follows the complete new name, as SQLite finds a journal by appending -journal to
    // the database's file name.
    EXPECT_EQ(test::readFileBytes(aside + QStringLiteral("-journal")), QByteArray("journal"));
    EXPECT_TRUE(QFileInfo::exists(test::testDir() + QStringLiteral("/db_backups/pre-migration-v14-x.sqlite")));
    // The database must be asked to close once for the reset, since an open connection could still
    // be using the file being moved.
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Moving database file aside")).size(), 1);

    // Already gone: succeeds and logs nothing.
    capture.clear();
    ASSERT_TRUE(test::await(repository->resetDatabase()).isRight());
    EXPECT_TRUE(capture.entries().isEmpty());
}

// A file in write-ahead-log mode whose last transactions are still only in its log (the program was
// killed before closing it): the copy moved aside takes its log along and so holds every committed row.
TEST_F(RecoveryActionsRepositoryTest, ResetOfAFileInWalModeKeepsTheCommittedLogWithTheCopy) {
    makeDatabase(15);
    // Holds a copy of the files as they were while the writer was still open, under the same base
    // name and with the same suffixes.
    const QString image = test::makeTestSubdir(QStringLiteral("image")) + QStringLiteral("/velk_db.sqlite");
    {
        sqlite3* writer = nullptr;
        ASSERT_EQ(sqlite3_open_v2(databaseFile().toUtf8().constData(), &writer, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        // Zero turns automatic checkpoints off, so the inserted row stays in the -wal file and is
        // not carried over into the main file.
        sqlite3_wal_autocheckpoint(writer, 0);
        ASSERT_EQ(sqlite3_exec(writer,
                               "PRAGMA journal_mode = WAL; INSERT INTO items (id, name) VALUES ('i3', 'in the log')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // Copying has to happen before sqlite3_close: closing the last connection normally
        // checkpoints the log into the main file and deletes it, which would end the very state
        // this test needs.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            ASSERT_TRUE(QFile::copy(databaseFile() + QString::fromLatin1(suffix), image + QString::fromLatin1(suffix)));
        }
        sqlite3_close(writer);
    }
    // Puts the saved state back in place of what the close left behind. The removal comes first
    // because QFile::copy does not overwrite an existing file; its result is not checked, as the
    // side files may already be gone.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        QFile::remove(databaseFile() + QString::fromLatin1(suffix));
        ASSERT_TRUE(QFile::copy(image + QString::fromLatin1(suffix), databaseFile() + QString::fromLatin1(suffix)));
    }

    ASSERT_TRUE(test::await(repository->resetDatabase()).isRight());

    const QString aside = test::testDir() + QStringLiteral("/velk_db_reset_1765000000123.sqlite");
    // Checked before the copy is opened, because opening a database in WAL mode can itself create
    // the side files and so hide one that was not moved.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_FALSE(QFileInfo::exists(databaseFile() + QString::fromLatin1(suffix))) << suffix;
        EXPECT_TRUE(QFileInfo::exists(aside + QString::fromLatin1(suffix))) << suffix;
    }
    // Opening the copy makes SQLite read the log lying beside it, which it finds only if the name
    // is the copy's own plus -wal.
    db::SqliteConnection copy(aside);
    EXPECT_EQ(copy.select(QStringLiteral("PRAGMA integrity_check")).front().entries().front().second.toText(),
              QStringLiteral("ok"));
    QStringList names;
    for (const db::SqlRow& row : copy.select(QStringLiteral("SELECT name FROM items ORDER BY id"))) {
        names << row.value(QStringLiteral("name")).toText();
    }
    // The first two names come from makeDatabase; the third was only in the log, so it shows that
    // the log still belongs to the copy.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Pump, \"big\""), QStringLiteral("two\r\nlines"),
                                  QStringLiteral("in the log")}));
}

TEST_F(RecoveryActionsRepositoryTest, RestoreReplacesTheFileWithTheBackupAndAVanishedOneFails) {
    makeDatabase(14);
    backups->snapshot(databaseFile(), 14);
    // Overwrites the database after the snapshot, so the equality below can only come from the
    // restore and not from a file that was never changed.
    test::writeTextFile(databaseFile(), QByteArray(2048, 'g'));
    const QList<db::DbBackupInfo> listed = test::await(repository->listBackups()).right();
    ASSERT_EQ(listed.size(), 1);

    ASSERT_TRUE(test::await(repository->restoreBackup(listed.front())).isRight());
    EXPECT_EQ(test::readFileBytes(databaseFile()), test::readFileBytes(listed.front().file));
    EXPECT_EQ(closes, 1);

    // The entry listed earlier now points to a file that is gone, as happens when a backup
    // disappears between listing and choosing it.
    QFile::remove(listed.front().file);
    const FailureOr<Unit> vanished = test::await(repository->restoreBackup(listed.front()));
    ASSERT_TRUE(vanished.isLeft());
    EXPECT_EQ(vanished.left().errorMessage(), QStringLiteral("Unexpected error occurred"));
}

TEST_F(RecoveryActionsRepositoryTest, RestartAndLogExportAnswerAsTheirServicesDo) {
    EXPECT_TRUE(test::await(repository->restartApp()).isRight());
    EXPECT_EQ(restarter->calls, 1);
    EXPECT_EQ(capture.withMessage(QStringLiteral("Restarting the application")).size(), 1);
    // A program that cannot be started again is a failure, never a success.
    restarter->refusal = QStringLiteral("Tovrin cannot start itself again: /gone is not a program it can run");
    EXPECT_TRUE(test::await(repository->restartApp()).isLeft());
    // The reason given by the restarter has to reach the log word for word.
    EXPECT_EQ(capture.withMessage(restarter->refusal).size(), 1);
    const FailureOr<ShareResult> logs = test::await(repository->exportDiagnostics());
    ASSERT_TRUE(logs.isLeft());
    // The failure keeps its own type and message on the way up, unlike a missing database or
    // backup, which is answered with "Unexpected error occurred".
    EXPECT_TRUE(logs.left().is<LogExportEmptyFailure>());
    EXPECT_EQ(logs.left().errorMessage(), QStringLiteral("No logs to export"));
}

// Each value's field tells its kind: NULL is empty and unquoted, text always quoted (so the text "null",
// an empty text and a text of digits stay text), numbers never.
TEST(DatabaseCsvExportTest, EachValueIsWrittenAsItsKind) {
    // The position in this list becomes the column n, so a wrong line in the output can be traced
    // to its case. The text "12" at position 5 gives 5,"12" while the integer at position 9 gives
    // 9,12. A blob is written as a quoted list of its byte values.
    const std::pair<db::SqlValue, QString> cases[] = {
        {db::SqlValue(), QStringLiteral("")},
        {db::SqlValue("null"), QStringLiteral("\"null\"")},
        {db::SqlValue("NULL"), QStringLiteral("\"NULL\"")},
        {db::SqlValue(""), QStringLiteral("\"\"")},
        {db::SqlValue("plain"), QStringLiteral("\"plain\"")},
        {db::SqlValue("12"), QStringLiteral("\"12\"")},
        {db::SqlValue("a,b"), QStringLiteral("\"a,b\"")},
        {db::SqlValue("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\"")},
        {db::SqlValue("a\nb"), QStringLiteral("\"a\nb\"")},
        {db::SqlValue(qint64(12)), QStringLiteral("12")},
        {db::SqlValue(qint64(-7)), QStringLiteral("-7")},
        {db::SqlValue(2.5), QStringLiteral("2.5")},
        {db::SqlValue(3.0), QStringLiteral("3.0")},
        {db::SqlValue(QByteArray("\x01\x02")), QStringLiteral("\"[1, 2]\"")},
    };
    const QString file = test::testDir() + QStringLiteral("/values.sqlite");
    {
        db::SqliteConnection connection(file);
        // No declared type: every value keeps the kind it was written with.
        connection.execute(QStringLiteral("CREATE TABLE vals (n INTEGER PRIMARY KEY, v)"));
        for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
            connection.execute(QStringLiteral("INSERT INTO vals VALUES (?, ?)"), {qint64(i), cases[i].first});
        }
    }
    // Opened read-only after the writing connection has left its scope; the export needs no more
    // than reading.
    const db::NativeConnection connection(file, SQLITE_OPEN_READONLY);
    const QStringList lines = DatabaseCsvExport::build(connection).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.mid(0, 2), (QStringList{QStringLiteral("=== TABLE: vals ==="), QStringLiteral("n,v")}));
    QStringList expected;
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        expected << QString::number(i) + QLatin1Char(',') + cases[i].second;
    }
    // The text with a line feed spans two lines of the file.
    EXPECT_EQ(lines.mid(2, expected.size() + 1).join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
}

// A comma, a quote, a line feed or a carriage return brings quotes, and inner quotes are doubled.
// An empty name stays bare, unlike an empty text value, which is written as a pair of quotes to
// tell it from NULL.
TEST(DatabaseCsvExportTest, HeaderNamesAreQuotedOnlyWhenTheyMustBe) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("plain"), QStringLiteral("plain")},
        {QStringLiteral("a,b"), QStringLiteral("\"a,b\"")},
        {QStringLiteral("say \"hi\""), QStringLiteral("\"say \"\"hi\"\"\"")},
        {QStringLiteral("a\nb"), QStringLiteral("\"a\nb\"")},
        {QStringLiteral("a\rb"), QStringLiteral("\"a\rb\"")},
        {QStringLiteral(""), QStringLiteral("")},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(DatabaseCsvExport::escapeField(value), expected) << value.toStdString();
    }
}

} // namespace
} // namespace tovrin
