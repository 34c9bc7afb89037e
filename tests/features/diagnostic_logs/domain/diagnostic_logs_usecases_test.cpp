/*
 * Checks the diagnostic log use cases against real log files in a temporary folder, with the
 * clock, scheduler, desktop dialogs and share sheet replaced by fakes. The use cases return either
 * a value or a failure, and the tests await them and compare the value or the exact message. Where
 * a session writer takes part, it is opened first, flushed before the files are looked at and
 * closed at the end. The later tests cover the conversion of history records, their text form, the
 * large export and the service registration.
 */
#include "core/infrastructure/app/service_locator.h"
#include "core/shared/logger/export/log_export_format_converter_impl.h"
#include "core/shared/logger/export/share_sheet.h"
#include "core/shared/logger/export/share_sheet_log_exporter.h"
#include "core/shared/logger/files/disk_log_file_store.h"
#include "core/shared/logger/files/file_log_sink_factory.h"
#include "core/shared/logger/files/jsonl_log_file_parser.h"
#include "core/shared/logger/files/log_file_context_resolver.h"
#include "core/shared/logger/files/session_log_file_writer.h"
#include "features/diagnostic_logs/diagnostic_logs_di.h"
#include "features/diagnostic_logs/domain/usecases/compare_log_sessions.h"
#include "features/diagnostic_logs/domain/usecases/log_file_usecases.h"
#include "features/diagnostic_logs/domain/usecases/log_history_usecases.h"
#include "support/event_loop_helpers.h"
#include "support/fake_desktop_services.h"
#include "support/fake_scheduler.h"
#include "support/fake_wall_clock.h"
#include "support/inline_isolate_runner.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Supplies a fixed app version, device and platform, so the session files do not depend on the
// machine that runs the tests.
class UsecasesTestContextResolver final : public LogFileContextResolver {
public:
    LogFileContext resolve() override {
        return LogFileContext{QStringLiteral("1.0.0+1"), QStringLiteral("PC"), QStringLiteral("linux")};
    }
};

class DiagnosticLogsUsecasesTest : public ::testing::Test {
protected:
    // Gives a new store on every call; stores for the same path share only the folder on disk and
    // the clock.
    std::shared_ptr<DiskLogFileStore> storeAt(const QString& where) {
        return std::make_shared<DiskLogFileStore>(where, clock);
    }

    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>();
    // Only the path is set here. The folder does not exist until a test creates it, which the
    // tests for a missing folder rely on.
    QString folder = test::testDir() + QStringLiteral("/diagnostic_logs");
};

TEST_F(DiagnosticLogsUsecasesTest, NoCurrentSessionFileInAnEmptyOrMissingFolder) {
    GetCurrentSessionFile missing(storeAt(folder));
    EXPECT_EQ(test::await(missing.call()).left().errorMessage(), QStringLiteral("No log files available yet."));
    ASSERT_TRUE(QDir().mkpath(folder));
    GetCurrentSessionFile empty(storeAt(folder));
    EXPECT_EQ(test::await(empty.call()).left().errorMessage(), QStringLiteral("No log files available yet."));
    // The same use case object now succeeds, so the folder is read on each call and an earlier
    // failure is not remembered.
    test::writeTextFile(folder + QStringLiteral("/a.log"), "{}\n");
    EXPECT_EQ(test::await(empty.call()).right(), folder + QStringLiteral("/a.log"));
}

TEST_F(DiagnosticLogsUsecasesTest, AFolderDeletedBeforeListingGivesAnEmptyList) {
    ASSERT_TRUE(QDir().mkpath(folder));
    GetLogFiles files(storeAt(folder));
    // The folder exists when the use case is built and is gone when it runs. That counts as having
    // no files, not as an error.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    const FailureOr<QList<LogFileMetadata>> listed = test::await(files.call());
    ASSERT_TRUE(listed.isRight());
    EXPECT_TRUE(listed.right().isEmpty());
}

TEST_F(DiagnosticLogsUsecasesTest, WithoutFileLoggingTheFileUseCasesFailByName) {
    // A null store stands for file logging being switched off. Only the start of the message is
    // compared because more text follows the line break.
    GetLogFiles files(nullptr);
    EXPECT_TRUE(test::await(files.call())
                    .left()
                    .errorMessage()
                    .startsWith(QStringLiteral("Failed to list log files: file logging is unavailable\n")));
}

TEST_F(DiagnosticLogsUsecasesTest, DeletingAVanishedPathSucceeds) {
    ASSERT_TRUE(QDir().mkpath(folder));
    DeleteLogFile remove(storeAt(folder));
    // The two cases differ in where the path lies: a missing file inside the store's folder counts
    // as deleted, while a path outside that folder is reported as a failure.
    EXPECT_TRUE(test::await(remove.call(folder + QStringLiteral("/gone.log"))).isRight());
    EXPECT_EQ(test::await(remove.call(QStringLiteral("/etc/passwd"))).left().errorMessage(),
              QStringLiteral("File could not be deleted"));
}

TEST_F(DiagnosticLogsUsecasesTest, DeleteAllReturnsTheCountAndReopensTheWriterWhenThereIsOne) {
    ASSERT_TRUE(QDir().mkpath(folder));
    test::writeTextFile(folder + QStringLiteral("/a.log"), "a\n");
    test::writeTextFile(folder + QStringLiteral("/b.log"), "b\n");
    // Without a writer the files are simply removed and counted, here a.log and b.log. This also
    // empties the folder for the second half of the test.
    DeleteAllLogFiles withoutWriter(storeAt(folder), nullptr);
    EXPECT_EQ(test::await(withoutWriter.call()).right(), 2);
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());

    auto scheduler = std::make_shared<test::FakeScheduler>(clock);
    auto writer = std::make_shared<SessionLogFileWriter>(folder, std::make_shared<UsecasesTestContextResolver>(),
                                                         scheduler, clock);
    test::await(writer->open());
    const QString first = *writer->currentFilePath();
    LogEntry line;
    line.message = QStringLiteral("before");
    writer->write(line);
    // The flush brings the line to disk before the delete, so there is a real file with "before"
    // in it to remove.
    test::await(writer->flush());
    DeleteAllLogFiles withWriter(storeAt(folder), writer);
    // The count is 1 because only the writer's own session file is left in the folder.
    EXPECT_EQ(test::await(withWriter.call()).right(), 1);
    line.message = QStringLiteral("after");
    // The same writer is used after its file was deleted. The line must arrive in a reopened file,
    // so exactly one file exists and it holds "after" but not "before".
    writer->write(line);
    test::await(writer->flush());
    const QStringList files = QDir(folder).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    const QByteArray content = test::readFileBytes(folder + QLatin1Char('/') + files.first());
    EXPECT_TRUE(content.contains("after"));
    EXPECT_FALSE(content.contains("before"));
    test::await(writer->close());
}

TEST_F(DiagnosticLogsUsecasesTest, ImportAsksForLogFilesAndReportsACancelledDialog) {
    auto desktop = std::make_shared<test::FakeDesktopServices>();
    ImportExternalLogFile import([desktop] { return DiagnosticLogsDI::pickLogFile(desktop); });
    // The fake's answer is queued before the call, since the dialog is answered while the use case
    // runs.
    desktop->cancelNext();
    EXPECT_EQ(test::await(import.call()).left().errorMessage(), QStringLiteral("File selection cancelled"));
    ASSERT_EQ(desktop->dialogs.size(), 1);
    // The extensions are compared as an ordered list, so changing their order in the filter fails
    // the test too.
    EXPECT_EQ(desktop->dialogs[0].filters.first().extensions,
              (QStringList{QStringLiteral("jsonl"), QStringLiteral("log"), QStringLiteral("txt")}));
    desktop->answerNext(QStringLiteral("/tmp/x.jsonl"));
    EXPECT_EQ(test::await(import.call()).right(), QStringLiteral("/tmp/x.jsonl"));

    // The `co_return` after the throw is never reached, but it makes the lambda a coroutine. The
    // exception is thus stored in the task and appears when the task is awaited, not when the
    // picker is called.
    ImportExternalLogFile failing([]() -> QCoro::Task<std::optional<QString>> {
        throw TovrinException(QStringLiteral("portal down"));
        co_return std::nullopt;
    });
    EXPECT_TRUE(test::await(failing.call())
                    .left()
                    .errorMessage()
                    .startsWith(QStringLiteral("Failed to pick log file: portal down\n")));
}

TEST_F(DiagnosticLogsUsecasesTest, ParseFailuresNameTheFile) {
    ParseLogFile parse(std::make_shared<JsonlLogFileParser>(std::make_shared<test::InlineIsolateRunner>()));
    EXPECT_EQ(test::await(parse.call(folder + QStringLiteral("/old.log"))).left().errorMessage(),
              QStringLiteral("Log file no longer exists: old.log"));
    // A directory with a log file's name exists but cannot be read as a file, which separates the
    // read error from the message for a missing file.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/dir.log")));
    EXPECT_TRUE(test::await(parse.call(folder + QStringLiteral("/dir.log")))
                    .left()
                    .errorMessage()
                    .startsWith(QStringLiteral("Failed to parse log file: Cannot read log file dir.log")));
    // An empty file is a valid log without entries: the result is an empty list, not a failure.
    test::writeTextFile(folder + QStringLiteral("/empty.log"), "");
    EXPECT_TRUE(test::await(parse.call(folder + QStringLiteral("/empty.log"))).right().isEmpty());
}

TEST_F(DiagnosticLogsUsecasesTest, HistoryRecordsConvertWithMemoryIdsInOrder) {
    QList<HistoryLogRecord> records;
    for (int i = 0; i < 3; ++i) {
        HistoryLogRecord record;
        record.message = QStringLiteral("[Sync] r%1").arg(i);
        record.tag = QStringLiteral("Sync");
        // `logLevel` and `level` differ on purpose: every record has the history level debug, so
        // the comparison below shows that the entry takes its level from `logLevel`, including
        // `none` for the last record.
        record.logLevel = i == 2 ? LogLevel::none : LogLevel::warning;
        record.level = HistoryLevel::debug;
        record.category = LogCategory::sync;
        record.error = QStringLiteral("boom");
        record.stackTrace = QStringLiteral("#0");
        record.data = Json{{"k", 1}};
        record.time = DateTime::local(2026, 1, 1, 0, 0, i);
        records.append(record);
    }
    const QList<LogEntry> entries = ConvertHistoryLogs().call(records);
    ASSERT_EQ(entries.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // The ids come from the position in the list: the three records become mem-0, mem-1 and
        // mem-2.
        EXPECT_EQ(entries[i].id, QStringLiteral("mem-%1").arg(i));
        EXPECT_EQ(entries[i].message, records[i].message);
        EXPECT_EQ(entries[i].level, records[i].logLevel);
        EXPECT_EQ(entries[i].timestamp, records[i].time);
        EXPECT_EQ(entries[i].exception, QStringLiteral("boom"));
        EXPECT_EQ(entries[i].stackTrace, QStringLiteral("#0"));
        EXPECT_EQ(entries[i].data, records[i].data);
        // Records from memory belong to no file or session, so these optional fields must stay
        // unset.
        EXPECT_FALSE(entries[i].sessionId || entries[i].fileName || entries[i].lineNumber || entries[i].breadcrumbs);
    }
    EXPECT_TRUE(ConvertHistoryLogs().call({}).isEmpty());

    auto history = std::make_shared<LogHistory>(10);
    history->add(records[0]);
    EXPECT_TRUE(test::await(ClearDiagnosticLogs(history).call()).isRight());
    EXPECT_EQ(history->size(), 0);
}

TEST_F(DiagnosticLogsUsecasesTest, RecordTextFormAndEquality) {
    HistoryLogRecord record;
    // The last argument is milliseconds: 9, 5, 3, 42 prints as 09:05:03.042, with zeros padded to
    // two digits and to three for the milliseconds.
    record.time = DateTime::local(2026, 2, 3, 9, 5, 3, 42);
    record.level = HistoryLevel::warning;
    record.logLevel = LogLevel::warning;
    record.category = LogCategory::database;
    record.tag = QStringLiteral("Sync");
    record.message = QStringLiteral("[Sync] msg");
    record.data = Json{{"rows", 3}};
    // "[Sync]" appears twice because the tag is printed in its own brackets and the message
    // already starts with the same text; the prefix is not removed. Data follows on an indented
    // line of its own.
    EXPECT_EQ(record.toText(), QStringLiteral("09:05:03.042 [WARNING] [Database] [Sync] [Sync] msg\n  rows: 3"));

    HistoryLogRecord plain;
    plain.time = DateTime::local(2026, 2, 3, 23, 0, 0);
    plain.level = HistoryLevel::info;
    plain.message = QStringLiteral("hello");
    // A null stack trace adds no line to the text. The record also has no tag, so that bracket is
    // left out, and a category that was not set prints as General.
    plain.stackTrace = QString();
    EXPECT_EQ(plain.toText(), QStringLiteral("23:00:00.000 [INFO] [General] hello"));
    plain.error = QStringLiteral("E");
    plain.stackTrace = QStringLiteral("#0 a");
    EXPECT_EQ(plain.toText(),
              QStringLiteral("23:00:00.000 [INFO] [General] hello\n  exception: E\n  stackTrace: #0 a"));

    HistoryLogRecord other = record;
    other.level = HistoryLevel::error; // the history level takes no part
    EXPECT_EQ(other, record);
    // One millisecond is enough to make two otherwise equal records different.
    other.time = other.time.add(std::chrono::milliseconds(1));
    EXPECT_NE(other, record);
}

// Records the paths of each share and reports success at once, so an export can finish without a
// system dialog.
class UsecasesTestShareSheet final : public ShareSheet {
public:
    QList<QStringList> shares;
    QCoro::Task<ShareResult> shareFiles(QStringList paths, QString) override {
        shares.append(paths);
        co_return ShareResult::shared;
    }
};

// An export with options orders, filters and converts its entries on the background runner from its
// threshold on (in place below it), so a long log never holds the event loop; the file is the same.
TEST_F(DiagnosticLogsUsecasesTest, ALargeExportIsConvertedOnTheBackgroundRunner) {
    // The two cases sit on either side of the threshold: one entry fewer runs no background job,
    // exactly the threshold runs one.
    const struct {
        int entries;
        int jobs;
    } cases[] = {
        {ShareSheetLogExporter::kExportConversionOnWorkerFrom - 1, 0},
        {ShareSheetLogExporter::kExportConversionOnWorkerFrom, 1},
    };
    for (const auto& c : cases) {
        // The locator is global, so each round clears it before registering its own services; what
        // the previous round or an earlier test registered cannot take part.
        sl().reset();
        sl().registerSingleton<LogFileParser>(
            std::make_shared<JsonlLogFileParser>(std::make_shared<test::InlineIsolateRunner>()));
        sl().registerSingleton<LogExportFormatConverter>(std::make_shared<LogExportFormatConverterImpl>());
        // Each case writes to its own folder, named after its entry count, so the second export
        // cannot pick up the entries of the first.
        const QString where = folder + QStringLiteral("/%1").arg(c.entries);
        auto scheduler = std::make_shared<test::FakeScheduler>(clock);
        auto writer = std::make_shared<SessionLogFileWriter>(where, std::make_shared<UsecasesTestContextResolver>(),
                                                             scheduler, clock);
        test::await(writer->open());
        // Written newest first, so the export has to order them; every third is a warning.
        const DateTime now = clock->now();
        for (int i = 0; i < c.entries; ++i) {
            LogEntry entry;
            // Entry 0 is 1 ms before now and entry i is i + 1 ms before it, so a higher number
            // means an older entry.
            entry.timestamp = now.subtract(std::chrono::milliseconds(i + 1));
            entry.level = i % 3 == 0 ? LogLevel::warning : LogLevel::info;
            entry.category = LogCategory::sync;
            entry.message = QStringLiteral("m%1").arg(i);
            writer->write(entry);
        }
        test::await(writer->flush());
        // Separate from the runner given to the parser above, so `jobsRun` counts only jobs the
        // exporter hands over.
        auto runner = std::make_shared<test::InlineIsolateRunner>();
        auto share = std::make_shared<UsecasesTestShareSheet>();
        ShareSheetLogExporter exporter(writer, storeAt(where), nullptr, share, clock, test::testDir(), runner);

        const FailureOr<QString> result =
            test::await(exporter.exportWithOptions(LogExportFormat::csv, LogLevel::warning, std::nullopt));

        ASSERT_TRUE(result.isRight()) << c.entries;
        EXPECT_EQ(runner->jobsRun(), c.jobs) << c.entries;
        const QList<QByteArray> lines = test::readFileBytes(result.right()).trimmed().split('\n');
        // One header line plus the warnings, which are the entries 0, 3, 6 and so on; adding 2
        // rounds the division up. With 7 entries, (7 + 2) / 3 = 3 warnings (0, 3 and 6), so 4
        // lines.
        ASSERT_EQ(lines.size(), 1 + (c.entries + 2) / 3) << c.entries;
        EXPECT_EQ(lines[0], QByteArray("timestamp,level,tag,category,message"));
        // Oldest first: the last warning written comes first, the first one last.
        const int lastWarning = (c.entries - 1) / 3 * 3;
        // The two commas in a row are the empty tag column, as the entries set no tag.
        EXPECT_TRUE(lines[1].endsWith(",warning,,sync,m" + QByteArray::number(lastWarning))) << lines[1].data();
        EXPECT_TRUE(lines.last().endsWith(",warning,,sync,m0")) << lines.last().data();
        ASSERT_EQ(share->shares.size(), 1);
        test::await(writer->close());
    }
    // Leaves the global locator empty for the tests that follow.
    sl().reset();
}

TEST_F(DiagnosticLogsUsecasesTest, RegistrationLeavesARegisteredParserInPlace) {
    // A local registry is enough here, so the global locator stays untouched.
    ServiceLocator registry;
    auto parser = std::make_shared<JsonlLogFileParser>(std::make_shared<test::InlineIsolateRunner>());
    registry.registerSingleton<LogFileParser>(parser);
    DiagnosticLogsDI::registerServices(registry);
    // Compares pointers: the parser registered beforehand must be the very same object afterwards,
    // not an equal replacement. The checks below make sure that the remaining services were still
    // added.
    EXPECT_EQ(registry.get<LogFileParser>(), parser);
    EXPECT_TRUE(registry.isRegistered<ParseLogFile>());
    EXPECT_TRUE(registry.isRegistered<CompareLogSessions>());
}

} // namespace
} // namespace tovrin
