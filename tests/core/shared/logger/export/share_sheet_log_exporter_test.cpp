/*
 * Runs the share-sheet log exporter against real files in temporary folders, with fakes for the
 * log writer, file store, parser and share sheet. Each test writes session files with chosen entry
 * times and modification times, builds an exporter over the shared fakes, awaits an export and
 * then checks the returned value, the recorded share calls, the captured log lines and what is
 * left on disk. Two operations are covered: sharing the current session file as it is, and an
 * export with format, minimum level and period, which parses, filters and converts entries. The
 * parser fake is reached through the process-wide service locator, so it must be cleared before
 * each test, while the other fakes belong to the fixture. The last test covers the exporter used
 * when file logging is unavailable.
 */
#include "core/infrastructure/app/service_locator.h"
#include "core/shared/logger/export/log_export_format_converter_impl.h"
#include "core/shared/logger/export/log_export_session_header.h"
#include "core/shared/logger/export/share_sheet_log_exporter.h"
#include "core/shared/logger/export/unavailable_log_exporter.h"
#include "core/shared/logger/files/log_file_parser.h"
#include "support/event_loop_helpers.h"
#include "support/fake_wall_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tovrin {
namespace {

using namespace std::chrono;

// Stands in for the live log writer. Entries written to it are dropped, because the tests put
// their session files on disk themselves; only the current path and the number of flushes matter.
class FakeLogFileWriter final : public LogFileWriter {
public:
    // Names the current session's file. While it is unset, the exporter has to fall back to the
    // newest file in the store.
    std::optional<QString> path;
    // Counts flushes, so that a test can show that one export flushes the writer exactly once.
    int flushes = 0;

    QCoro::Task<void> open() override { co_return; }
    void write(const LogEntry&) noexcept override {}
    QCoro::Task<void> flush() override {
        ++flushes;
        co_return;
    }
    QCoro::Task<void> close() override { co_return; }
    QCoro::Task<void> reopen() override { co_return; }
    std::optional<QString> currentFilePath() const override { return path; }
};

// The ".log" files of one folder, newest first by modification time.
class FolderLogFileStore final : public LogFileStore {
public:
    explicit FolderLogFileStore(QString folder) : m_folder(std::move(folder)) {}

    // Creates the folder, with its parents if needed, before handing out the path, so a caller can
    // write there at once.
    QString resolveDirectory() override {
        QDir().mkpath(m_folder);
        return m_folder;
    }
    QList<LogFileMetadata> listFiles() override {
        QList<LogFileMetadata> files;
        // QDir::Time puts the most recently modified file first, and latest() depends on that
        // order when it takes the first element. The modification times are the ones writeLogFile
        // sets, not the moments the files were really written.
        const auto infos = QDir(m_folder).entryInfoList({QStringLiteral("*.log")}, QDir::Files, QDir::Time);
        for (const QFileInfo& info : infos) {
            files << LogFileMetadata{info.filePath(), info.fileName(),
                                     DateTime::fromQDateTime(info.lastModified()).toLocal(), info.size()};
        }
        return files;
    }
    std::optional<LogFileMetadata> latest() override {
        const auto files = listFiles();
        return files.isEmpty() ? std::nullopt : std::optional<LogFileMetadata>(files.first());
    }
    // A file that is already gone counts as deleted; false comes back only when an existing file
    // can't be removed.
    bool deleteFile(const QString& path) override { return !QFileInfo::exists(path) || QFile::remove(path); }
    int deleteAll() override {
        int count = 0;
        // listFiles() returns a finished list, so removing files inside the loop doesn't disturb
        // the iteration. Only successful removals are counted.
        for (const auto& file : listFiles()) {
            count += QFile::remove(file.path) ? 1 : 0;
        }
        return count;
    }
    QStringList applyRetention() override { return {}; }

private:
    QString m_folder;
};

// Records each share with what the offered file held and where it lay at that moment (a copy made
// for the share is gone once it has ended), and answers as told.
class RecordingShareSheet final : public ShareSheet {
public:
    struct Call {
        QStringList paths;
        QString subject;
        QByteArray bytes; // of the first file
        QFileInfo folder; // of the first file, as it was during the share
        QFileDevice::Permissions folderPermissions;
    };
    QList<Call> calls;
    // When set, shareFiles throws this text and `answer` is ignored.
    std::optional<QString> failWith;
    ShareResult answer = ShareResult::shared;

    QCoro::Task<ShareResult> shareFiles(QStringList paths, QString subject) override {
        // The bytes, folder and permissions stay empty when no path is offered, so the record is
        // still valid for an empty list.
        Call call{paths, subject, {}, {}, {}};
        if (!paths.isEmpty()) {
            call.bytes = test::readFileBytes(paths.first());
            // The inner QFileInfo yields the path of the containing folder, and the outer one
            // describes that folder itself.
            call.folder = QFileInfo(QFileInfo(paths.first()).absolutePath());
            // Permissions are read here and stored because QFileInfo may query the disk only when
            // asked, and by the time a test looks at the record the folder may have been removed.
            call.folderPermissions = call.folder.permissions();
        }
        // The call is recorded before the throw below, so a failed share still shows up in
        // `calls`.
        calls.append(call);
        if (failWith) {
            throw std::runtime_error(failWith->toStdString());
        }
        co_return answer;
    }
};

// Reads JSON lines; files whose name is listed in `broken` fail.
class ScriptedLogFileParser final : public LogFileParser {
public:
    // Names, without folders, of the files handed to parseFile, including those that then fail.
    // Tests use it to see which files the exporter chose to read.
    QStringList parsed;
    QStringList broken;

    QCoro::Task<QList<LogEntry>> parseFile(QString path) override {
        parsed << QFileInfo(path).fileName();
        // The name is noted before this check, and the exception text is what the exporter is
        // expected to repeat in its warning.
        if (broken.contains(QFileInfo(path).fileName())) {
            throw std::runtime_error("invalid UTF-8");
        }
        QList<LogEntry> entries;
        for (const QByteArray& line : test::readFileBytes(path).split('\n')) {
            // Each line written by writeLogFile ends in a newline, so splitting gives an empty
            // last piece: "a\nb\n" becomes "a", "b" and "". Blank pieces must be skipped, since
            // they are not JSON.
            if (!line.trimmed().isEmpty()) {
                entries << LogEntry::fromJson(parseJson(line));
            }
        }
        co_return entries;
    }
};

// The registry keeps services for the life of the process, so the test services are registered once
// and reset by each test.
std::shared_ptr<ScriptedLogFileParser> parser() {
    // The static initialiser runs on the first call only, which keeps the parser from being
    // registered again by later tests. Each caller gets the same object that the locator hands to
    // the exporter.
    static const auto instance = [] {
        auto created = std::make_shared<ScriptedLogFileParser>();
        sl().registerSingleton<LogFileParser>(created);
        // The converter is the real one and has no state for these tests to reset, so an existing
        // registration is left in place.
        if (!sl().isRegistered<LogExportFormatConverter>()) {
            sl().registerSingleton<LogExportFormatConverter>(std::make_shared<LogExportFormatConverterImpl>());
        }
        return created;
    }();
    return instance;
}

// Builds a new but equal context on each call, so a test can give one to the exporter and compute
// the expected header from another.
std::shared_ptr<const LogSessionContext> exporterSessionContext() {
    auto context = std::make_shared<LogSessionContext>();
    context->sessionId = QStringLiteral("sess-abc123");
    context->startedAt = DateTime::local(2026, 3, 5, 8, 0, 0, 125);
    context->appName = QStringLiteral("Tovrin");
    context->appVersion = QStringLiteral("1.4.2");
    context->buildNumber = QStringLiteral("17");
    context->envFlavor = QStringLiteral("prod");
    context->platform = QStringLiteral("linux");
    context->osVersion = QStringLiteral("Debian 12");
    // The space and the slash are deliberate test input: file names must show "Build_Host_01",
    // while share subjects keep "Build Host/01".
    context->deviceModel = QStringLiteral("Build Host/01");
    context->deviceId = QStringLiteral("machine-7");
    context->locale = QStringLiteral("en");
    context->timezone = QStringLiteral("CET");
    return context;
}

// The message doubles as the id, and tag and category are fixed. That is why the expected CSV rows
// all contain ",Sync,sync," and differ only in time, level and message.
LogEntry exporterEntryAt(const DateTime& time, LogLevel level, const QString& message) {
    LogEntry entry;
    entry.id = message;
    entry.timestamp = time;
    entry.level = level;
    entry.message = message;
    entry.tag = QStringLiteral("Sync");
    entry.category = LogCategory::sync;
    return entry;
}

// GoogleTest constructs a new fixture for each test, so the folders, writer, store and sheet start
// fresh; only the shared parser needs clearing in SetUp.
class ShareSheetLogExporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        parser()->parsed.clear();
        parser()->broken.clear();
    }

    // exportRoot is read when this is called, so a test that wants another root must change it
    // before making the exporter. The context may be null, which selects the "diagnostic_logs"
    // names.
    std::unique_ptr<ShareSheetLogExporter> makeExporter(std::shared_ptr<const LogSessionContext> context) {
        return std::make_unique<ShareSheetLogExporter>(writer, store, std::move(context), sheet, clock, exportRoot);
    }

    // A session file holding entries, with its modification time set.
    QString writeLogFile(const QString& name, const QList<LogEntry>& entries, const DateTime& modified) {
        const QString path = QDir(logDir).filePath(name);
        QByteArray bytes;
        for (const LogEntry& entry : entries) {
            // One JSON object per line, the form that ScriptedLogFileParser reads back.
            bytes += toJsonBytes(entry.toJson()) + '\n';
        }
        test::writeTextFile(path, bytes);
        // The time is set after the content is written, since writing would move it to the
        // present. QFile needs an open file to set a time, and ReadWrite opens it without
        // truncating what was just written.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(modified.toQDateTime(), QFileDevice::FileModificationTime));
        return path;
    }

    // A moment before the fake clock's present. The exporter is given the same clock, so ages in
    // the tests and the exporter's cutoff are measured from one source.
    DateTime ago(microseconds span) const { return clock->now().subtract(span); }

    // Lists the folders directly below the export root. An empty list means that no export copy is
    // left behind.
    QStringList exportFolders() const {
        return QDir(exportRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Members are initialised in the order of declaration: the clock is taken from this capture,
    // and the store further down needs logDir, so both must stay ahead of their users.
    test::LogCapture capture;
    std::shared_ptr<test::FakeWallClock> clock = capture.clock();
    QString logDir = test::makeTestSubdir(QStringLiteral("logs"));
    QString exportRoot = test::makeTestSubdir(QStringLiteral("tmp"));
    std::shared_ptr<FakeLogFileWriter> writer = std::make_shared<FakeLogFileWriter>();
    std::shared_ptr<FolderLogFileStore> store = std::make_shared<FolderLogFileStore>(logDir);
    std::shared_ptr<RecordingShareSheet> sheet = std::make_shared<RecordingShareSheet>();
};

// With a 24-hour period the filter works twice. old.log, modified 30 hours ago, must not even be
// parsed. recent.log, modified 2 hours ago, is parsed, but its 26-hour-old entry is dropped. The
// remaining two are stored newest first and must come out oldest first.
TEST_F(ShareSheetLogExporterTest, CsvOfTheLastDayReadsOnlyRecentFilesAndKeepsOnlyRecentEntries) {
    writeLogFile(QStringLiteral("old.log"),
                 {exporterEntryAt(ago(hours(31)), LogLevel::info, QStringLiteral("very old")),
                  exporterEntryAt(ago(hours(30)), LogLevel::info, QStringLiteral("old"))},
                 ago(hours(30)));
    writeLogFile(QStringLiteral("recent.log"),
                 {exporterEntryAt(ago(hours(26)), LogLevel::info, QStringLiteral("before cutoff")),
                  exporterEntryAt(ago(hours(2)), LogLevel::error, QStringLiteral("newest")),
                  exporterEntryAt(ago(hours(3)), LogLevel::debug, QStringLiteral("within"))},
                 ago(hours(2)));
    auto exporter = makeExporter(exporterSessionContext());

    const auto result = test::await(exporter->exportWithOptions(LogExportFormat::csv, std::nullopt, hours(24)));

    ASSERT_TRUE(result.isRight()) << result.left().errorMessage().toStdString();
    const QString path = result.right();
    EXPECT_EQ(parser()->parsed, QStringList{QStringLiteral("recent.log")});
    // The name joins version, device, platform and period. Characters unsuitable for a file name
    // become underscores, and 24 hours is written as "1d".
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("1.4.2_Build_Host_01_linux_last_1d.csv"));
    EXPECT_TRUE(QFileInfo(path).fileName().endsWith(QStringLiteral("_linux_last_1d.csv")));
    ASSERT_EQ(sheet->calls.size(), 1);
    EXPECT_EQ(sheet->calls[0].paths, QStringList{path});
    // The subject uses the unaltered device name and the singular "1 day"; the seven-day case
    // elsewhere expects "7 days".
    EXPECT_EQ(sheet->calls[0].subject, QStringLiteral("1.4.2 \u2013 Build Host/01 \u2013 linux \u2013 last 1 day"));
    EXPECT_EQ(writer->flushes, 1);

    const QString within = ago(hours(3)).toIso8601String();
    const QString newest = ago(hours(2)).toIso8601String();
    // The exported file is still readable after the share, unlike the temporary copy that
    // exportCurrentLogs makes. The expected text is the session header, the column row, then the
    // entries from 3 and 2 hours ago.
    EXPECT_EQ(QString::fromUtf8(test::readFileBytes(path)),
              logExportSessionHeader(LogExportFormat::csv, *exporterSessionContext()) +
                  QStringLiteral("timestamp,level,tag,category,message\n") + within +
                  QStringLiteral(",debug,Sync,sync,within\n") + newest + QStringLiteral(",error,Sync,sync,newest\n"));

    const auto debugLines =
        capture.withMessage(QStringLiteral("Exporting with options: format=LogExportFormat.csv, minLevel=null"));
    ASSERT_EQ(debugLines.size(), 1);
    EXPECT_EQ(debugLines[0].level, LogLevel::debug);
    EXPECT_EQ(debugLines[0].tag, QStringLiteral("ShareSheetLogExporter"));
}

TEST_F(ShareSheetLogExporterTest, PeriodsPickTheirFilesAndRanges) {
    // One period with the endings expected in the file name and subject, and the files that must
    // be parsed, listed alphabetically.
    struct Case {
        microseconds period;
        const char* fileSuffix;
        const char* subjectSuffix;
        QStringList parsed;
    };
    // Seven days covers all three files. Three hours covers the ones modified 10 minutes and 2
    // hours ago. One hour means the current session: only b_session.log is read, although
    // a_recent.log is the one modified within that hour.
    const Case cases[] = {
        {days(7),
         "_linux_last_7d.log",
         " \u2013 last 7 days",
         {QStringLiteral("a_recent.log"), QStringLiteral("b_session.log"), QStringLiteral("c_five_days.log")}},
        {hours(3),
         "_linux_last_3h.log",
         " \u2013 last 3h",
         {QStringLiteral("a_recent.log"), QStringLiteral("b_session.log")}},
        {hours(1), "_linux_last_session.log", " \u2013 last session", {QStringLiteral("b_session.log")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSuffix);
        // The cases share one fixture, so files from the previous round are removed before the
        // same names are written again.
        for (const QString& name : QDir(logDir).entryList(QDir::Files)) {
            QFile::remove(QDir(logDir).filePath(name));
        }
        writeLogFile(QStringLiteral("a_recent.log"),
                     {exporterEntryAt(ago(minutes(10)), LogLevel::info, QStringLiteral("a"))}, ago(minutes(10)));
        // The session file's modification time is 2 hours back while its entry is 30 minutes old.
        // Choosing files by time alone would therefore miss it in the one-hour case, and the test
        // would notice.
        writer->path =
            writeLogFile(QStringLiteral("b_session.log"),
                         {exporterEntryAt(ago(minutes(30)), LogLevel::info, QStringLiteral("b"))}, ago(hours(2)));
        writeLogFile(QStringLiteral("c_five_days.log"),
                     {exporterEntryAt(ago(days(5)), LogLevel::info, QStringLiteral("c"))}, ago(days(5)));
        // Parser and sheet outlive each round; without clearing, names and calls from earlier
        // cases would add up and break the checks below.
        parser()->parsed.clear();
        sheet->calls.clear();
        auto exporter = makeExporter(exporterSessionContext());

        const auto result = test::await(exporter->exportWithOptions(LogExportFormat::log, std::nullopt, c.period));

        ASSERT_TRUE(result.isRight());
        QStringList parsed = parser()->parsed;
        // Sorted because the test fixes which files are read, not the order in which they are
        // read.
        parsed.sort();
        EXPECT_EQ(parsed, c.parsed);
        EXPECT_TRUE(result.right().endsWith(QString::fromUtf8(c.fileSuffix))) << result.right().toStdString();
        ASSERT_EQ(sheet->calls.size(), 1);
        EXPECT_TRUE(sheet->calls[0].subject.endsWith(QString::fromUtf8(c.subjectSuffix)));
    }
}

// The minimum level is inclusive: of debug, info, warning and error, a minimum of warning keeps
// the last two.
TEST_F(ShareSheetLogExporterTest, MinimumLevelWarningLeavesOutDebugAndInfo) {
    writer->path = writeLogFile(QStringLiteral("session.log"),
                                {exporterEntryAt(ago(minutes(4)), LogLevel::debug, QStringLiteral("d")),
                                 exporterEntryAt(ago(minutes(3)), LogLevel::info, QStringLiteral("i")),
                                 exporterEntryAt(ago(minutes(2)), LogLevel::warning, QStringLiteral("w")),
                                 exporterEntryAt(ago(minutes(1)), LogLevel::error, QStringLiteral("e"))},
                                ago(minutes(1)));
    // Without a context the file name starts with "diagnostic_logs" instead of version, device and
    // platform.
    auto exporter = makeExporter(nullptr);

    const auto result = test::await(exporter->exportWithOptions(LogExportFormat::jsonl, LogLevel::warning, hours(1)));

    ASSERT_TRUE(result.isRight());
    EXPECT_EQ(QFileInfo(result.right()).fileName(), QStringLiteral("diagnostic_logs_last_session.jsonl"));
    QStringList messages;
    for (const QByteArray& line : test::readFileBytes(result.right()).split('\n')) {
        // The text after the final newline is empty and is skipped. Every other line is decoded as
        // an entry, so a stray line would change the list or fail to decode.
        if (!line.isEmpty()) {
            messages << LogEntry::fromJson(parseJson(line)).message;
        }
    }
    EXPECT_EQ(messages, (QStringList{QStringLiteral("w"), QStringLiteral("e")}));
    EXPECT_EQ(capture
                  .withMessage(
                      QStringLiteral("Exporting with options: format=LogExportFormat.jsonl, minLevel=LogLevel.warning"))
                  .size(),
              1);
}

TEST_F(ShareSheetLogExporterTest, EveryFormatStartsWithItsSessionHeader) {
    const QList<LogEntry> entries{exporterEntryAt(ago(minutes(2)), LogLevel::info, QStringLiteral("first")),
                                  exporterEntryAt(ago(minutes(1)), LogLevel::warning, QStringLiteral("second | x"))};
    // The entries are written in reverse, while the expected bodies below are built from the
    // chronological list. A match therefore also shows that the exporter sorts by time.
    writer->path = writeLogFile(QStringLiteral("session.log"), {entries[1], entries[0]}, ago(minutes(1)));
    // The expected body comes from the same converter class that the exporter uses, so this test
    // checks how header and body are put together, not the details of each format.
    const LogExportFormatConverterImpl converter;
    auto exporter = makeExporter(exporterSessionContext());
    for (const LogExportFormat format : kLogExportFormats) {
        SCOPED_TRACE(logExportFormatName(format).toStdString());
        // With neither level nor period given, the whole session file named by the writer is
        // exported.
        const auto result = test::await(exporter->exportWithOptions(format, std::nullopt, std::nullopt));
        ASSERT_TRUE(result.isRight());
        EXPECT_EQ(QFileInfo(result.right()).suffix(), logExportFormatExtension(format));
        QString body;
        switch (format) {
        case LogExportFormat::jsonl:
            body = converter.toJsonl(entries);
            break;
        case LogExportFormat::markdown:
            body = converter.convertToMarkdown(entries);
            break;
        case LogExportFormat::log:
            body = converter.convertToLog(entries);
            break;
        case LogExportFormat::csv:
            body = converter.convertToCsv(entries);
            break;
        }
        EXPECT_EQ(QString::fromUtf8(test::readFileBytes(result.right())),
                  logExportSessionHeader(format, *exporterSessionContext()) + body);
    }
    // Each export has its own folder.
    EXPECT_EQ(exportFolders().size(), kLogExportFormats.size());
}

// The folders are gone once the shares have ended, so all checks use what the share sheet recorded
// while each one was running.
TEST_F(ShareSheetLogExporterTest, ExportFoldersArePrivateAndUnpredictable) {
    writer->path =
        writeLogFile(QStringLiteral("session.log"),
                     {exporterEntryAt(ago(minutes(1)), LogLevel::info, QStringLiteral("x"))}, ago(minutes(1)));
    auto exporter = makeExporter(exporterSessionContext());
    const auto first = test::await(exporter->exportCurrentLogs());
    const auto second = test::await(exporter->exportCurrentLogs());
    ASSERT_TRUE(first.isRight());
    ASSERT_TRUE(second.isRight());
    ASSERT_EQ(sheet->calls.size(), 2);
    EXPECT_NE(sheet->calls[0].folder.absoluteFilePath(), sheet->calls[1].folder.absoluteFilePath());
    // Anchored at both ends, so the fixed prefix must be followed by exactly six letters or digits
    // and nothing else.
    const QRegularExpression pattern(QStringLiteral("^velk_log_export_[A-Za-z0-9]{6}$"));
    for (const RecordingShareSheet::Call& call : sheet->calls) {
        const QFileInfo& folder = call.folder;
        EXPECT_TRUE(pattern.match(folder.fileName()).hasMatch()) << folder.fileName().toStdString();
        // For a folder, absolutePath() gives its parent, so this requires the export folder to lie
        // directly below the export root.
        EXPECT_EQ(QDir(folder.absolutePath()).absolutePath(), QDir(exportRoot).absolutePath());
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        // Masking leaves only the rights of group and others, which must be none. Mode 0700
        // passes, while 0750 would fail on the group's read and execute bits.
        EXPECT_EQ(call.folderPermissions & others, QFileDevice::Permissions());
    }
}

TEST_F(ShareSheetLogExporterTest, CurrentSessionWithContextIsTheReportFollowedByTheFileUnchanged) {
    // Deliberately not log entries: the current-session export must copy the bytes as they are,
    // and a parse followed by a rewrite would lose or change them.
    const QByteArray sessionBytes = "{\"not\":\"parsed\"}\nraw line without json\n";
    writer->path = QDir(logDir).filePath(QStringLiteral("session.log"));
    test::writeTextFile(*writer->path, sessionBytes);
    writeLogFile(QStringLiteral("newer.log"), {}, clock->now()); // the writer's file wins over the newest
    auto exporter = makeExporter(exporterSessionContext());

    const auto result = test::await(exporter->exportCurrentLogs());

    ASSERT_TRUE(result.isRight());
    EXPECT_EQ(result.right(), ShareResult::shared);
    ASSERT_EQ(sheet->calls.size(), 1);
    ASSERT_EQ(sheet->calls[0].paths.size(), 1);
    EXPECT_EQ(QFileInfo(sheet->calls[0].paths.first()).fileName(),
              QStringLiteral("1.4.2_Build_Host_01_linux_last_session.log"));
    // Compared with the bytes recorded during the share, because the copy no longer exists here.
    // The report is separated from the session's content by two newlines.
    EXPECT_EQ(sheet->calls[0].bytes,
              (exporterSessionContext()->toReportString() + QStringLiteral("\n\n")).toUtf8() + sessionBytes);
    EXPECT_EQ(sheet->calls[0].subject, QStringLiteral("1.4.2 \u2013 Build Host/01 \u2013 linux \u2013 last session"));
    EXPECT_EQ(writer->flushes, 1);
    // A successful current-session export logs nothing, whereas exportWithOptions writes a debug
    // line about its options.
    EXPECT_TRUE(capture.entries().isEmpty());
    // The copy went with its folder once the share ended; the session file stays.
    EXPECT_TRUE(exportFolders().isEmpty());
    EXPECT_EQ(test::readFileBytes(*writer->path), sessionBytes);
}

// However the share sheet ends, the copy made for it goes: shared, dismissed or failed.
TEST_F(ShareSheetLogExporterTest, TheCopyGoesOnceTheShareEndsAndTheResultSaysHowItEnded) {
    writer->path =
        writeLogFile(QStringLiteral("session.log"),
                     {exporterEntryAt(ago(minutes(1)), LogLevel::info, QStringLiteral("x"))}, ago(minutes(1)));
    auto exporter = makeExporter(exporterSessionContext());
    for (const ShareResult answer : {ShareResult::shared, ShareResult::dismissed}) {
        sheet->answer = answer;
        const auto result = test::await(exporter->exportCurrentLogs());
        ASSERT_TRUE(result.isRight());
        EXPECT_EQ(result.right(), answer);
        // Shows that the copy was there and had content while the sheet was open, so the empty
        // folder list below means removal and not a copy that was never made.
        EXPECT_FALSE(sheet->calls.last().bytes.isEmpty());
        EXPECT_TRUE(exportFolders().isEmpty());
    }
    sheet->failWith = QStringLiteral("no share target");
    EXPECT_TRUE(test::await(exporter->exportCurrentLogs()).isLeft());
    // Two answered shares plus the failed one, which the fake records before it throws.
    EXPECT_EQ(sheet->calls.size(), 3);
    EXPECT_TRUE(exportFolders().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(*writer->path));
}

TEST_F(ShareSheetLogExporterTest, WithoutContextTheSessionFileItselfIsSharedAndNamesBeginDiagnosticLogs) {
    writeLogFile(QStringLiteral("older.log"), {exporterEntryAt(ago(hours(5)), LogLevel::info, QStringLiteral("o"))},
                 ago(hours(5)));
    // Modified 1 hour ago against 5 hours for older.log, so the store lists it first.
    const QString newest =
        writeLogFile(QStringLiteral("newest.log"),
                     {exporterEntryAt(ago(hours(2)), LogLevel::info, QStringLiteral("n"))}, ago(hours(1)));
    auto exporter = makeExporter(nullptr); // the writer has no file: the newest stored one is the session's

    const auto current = test::await(exporter->exportCurrentLogs());
    ASSERT_TRUE(current.isRight());
    EXPECT_EQ(current.right(), ShareResult::shared);
    // With no context there is no report to put in front, so the stored file is offered directly
    // and no export folder appears. The same file must therefore survive the share, unlike a copy.
    EXPECT_EQ(sheet->calls[0].paths, QStringList{newest});
    EXPECT_EQ(sheet->calls[0].subject, QStringLiteral("Diagnostic logs \u2013 last session"));
    EXPECT_TRUE(exportFolders().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(newest));

    const auto withOptions =
        test::await(exporter->exportWithOptions(LogExportFormat::markdown, std::nullopt, hours(6)));
    ASSERT_TRUE(withOptions.isRight());
    EXPECT_EQ(QFileInfo(withOptions.right()).fileName(), QStringLiteral("diagnostic_logs_last_6h.md"));
    EXPECT_EQ(sheet->calls[1].subject, QStringLiteral("Diagnostic logs \u2013 last 6h"));
    EXPECT_TRUE(QString::fromUtf8(test::readFileBytes(withOptions.right()))
                    .startsWith(QStringLiteral("# Diagnostic Logs Export\n")));
}

TEST_F(ShareSheetLogExporterTest, NothingToExportGivesTheEmptyFailureAndWritesNoFile) {
    // Each case arranges its files and then expects the same failure, whichever stage runs out of
    // material: finding a file, reading entries, or filtering them by level or time.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<LogLevel> minLevel;
        std::optional<microseconds> period;
    };
    const Case cases[] = {
        {"no session file", [] {}, std::nullopt, std::nullopt},
        {"session file gone", [this] { writer->path = QDir(logDir).filePath(QStringLiteral("gone.log")); },
         std::nullopt, std::nullopt},
        {"no file in the period",
         [this] {
             writeLogFile(QStringLiteral("old.log"),
                          {exporterEntryAt(ago(days(3)), LogLevel::info, QStringLiteral("x"))}, ago(days(3)));
         },
         std::nullopt, hours(24)},
        {"file without entries",
         [this] { writer->path = writeLogFile(QStringLiteral("empty.log"), {}, ago(minutes(1))); }, std::nullopt,
         std::nullopt},
        {"every entry below the minimum level",
         [this] {
             writer->path = writeLogFile(QStringLiteral("s.log"),
                                         {exporterEntryAt(ago(minutes(2)), LogLevel::debug, QStringLiteral("d")),
                                          exporterEntryAt(ago(minutes(1)), LogLevel::info, QStringLiteral("i"))},
                                         ago(minutes(1)));
         },
         LogLevel::warning, std::nullopt},
        {"every entry before the cutoff",
         [this] {
             // The file was modified an hour ago and so passes the 24-hour choice of files; its
             // only entry is 30 hours old and falls to the entry filter.
             writeLogFile(QStringLiteral("s.log"),
                          {exporterEntryAt(ago(hours(30)), LogLevel::error, QStringLiteral("e"))}, ago(hours(1)));
         },
         std::nullopt, hours(24)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The writer is shared by the cases, so a path left from an earlier one would otherwise
        // name the session file in a case that should have none.
        writer->path.reset();
        for (const QString& name : QDir(logDir).entryList(QDir::Files)) {
            QFile::remove(QDir(logDir).filePath(name));
        }
        c.arrange();
        auto exporter = makeExporter(exporterSessionContext());
        const auto result = test::await(exporter->exportWithOptions(LogExportFormat::csv, c.minLevel, c.period));
        ASSERT_TRUE(result.isLeft());
        EXPECT_TRUE(result.left().is<LogExportEmptyFailure>());
        EXPECT_EQ(result.left().errorMessage(), QStringLiteral("No logs to export"));
        // Finding nothing must leave no folder behind and must not open the share sheet.
        EXPECT_TRUE(exportFolders().isEmpty());
        EXPECT_TRUE(sheet->calls.isEmpty());
    }

    // The current-session export, with and without a context, when there is no session file.
    writer->path.reset();
    for (const QString& name : QDir(logDir).entryList(QDir::Files)) {
        QFile::remove(QDir(logDir).filePath(name));
    }
    for (const auto& context : {exporterSessionContext(), std::shared_ptr<const LogSessionContext>()}) {
        // The temporary exporter lives until the end of this full expression, so it is still there
        // while its task is awaited.
        const auto current = test::await(makeExporter(context)->exportCurrentLogs());
        ASSERT_TRUE(current.isLeft());
        EXPECT_EQ(current.left(), LogExportEmptyFailure(QStringLiteral("No logs to export")));
        EXPECT_TRUE(current.left().is<LogExportEmptyFailure>());
    }
    EXPECT_TRUE(exportFolders().isEmpty());
}

// One unreadable file must not fail the export. Both files fall within the 12 hours, the parser
// throws for broken.log, and the result still holds the entry from good.log plus a warning with
// the full path and the exception text.
TEST_F(ShareSheetLogExporterTest, AFileThatCannotBeParsedIsSkippedWithAWarning) {
    const QString broken =
        writeLogFile(QStringLiteral("broken.log"),
                     {exporterEntryAt(ago(hours(1)), LogLevel::info, QStringLiteral("lost"))}, ago(hours(1)));
    writeLogFile(QStringLiteral("good.log"), {exporterEntryAt(ago(hours(2)), LogLevel::info, QStringLiteral("kept"))},
                 ago(hours(2)));
    parser()->broken = QStringList{QStringLiteral("broken.log")};
    auto exporter = makeExporter(nullptr);

    const auto result = test::await(exporter->exportWithOptions(LogExportFormat::log, std::nullopt, hours(12)));

    ASSERT_TRUE(result.isRight());
    const QString text = QString::fromUtf8(test::readFileBytes(result.right()));
    EXPECT_TRUE(text.contains(QStringLiteral("kept")));
    EXPECT_FALSE(text.contains(QStringLiteral("lost")));
    const auto warnings =
        capture.withMessage(QStringLiteral("Failed to parse ") + broken + QStringLiteral(": invalid UTF-8"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0].level, LogLevel::warning);
    EXPECT_EQ(warnings[0].tag, QStringLiteral("ShareSheetLogExporter"));
}

// Both operations turn the exception into the same failure, but only exportWithOptions also logs
// an error. The check for an empty capture therefore has to come before the second export.
TEST_F(ShareSheetLogExporterTest, AShareSheetErrorBecomesTheShareFailure) {
    writer->path =
        writeLogFile(QStringLiteral("session.log"),
                     {exporterEntryAt(ago(minutes(1)), LogLevel::info, QStringLiteral("x"))}, ago(minutes(1)));
    sheet->failWith = QStringLiteral("no share target");
    auto exporter = makeExporter(exporterSessionContext());

    const auto current = test::await(exporter->exportCurrentLogs());
    ASSERT_TRUE(current.isLeft());
    EXPECT_TRUE(current.left().is<LogExportShareFailure>());
    EXPECT_EQ(current.left().errorMessage(), QStringLiteral("Failed to share log file: no share target"));
    EXPECT_TRUE(capture.entries().isEmpty());

    const auto withOptions = test::await(exporter->exportWithOptions(LogExportFormat::csv, std::nullopt, std::nullopt));
    EXPECT_EQ(withOptions.left(), LogExportShareFailure(QStringLiteral("Failed to share log file: no share target")));
    const auto errors = capture.withMessage(QStringLiteral("Export with options failed: no share target"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].level, LogLevel::error);
    EXPECT_EQ(errors[0].tag, QStringLiteral("ShareSheetLogExporter"));
}

TEST_F(ShareSheetLogExporterTest, AnUnusableTemporaryFolderBecomesTheShareFailure) {
    writer->path =
        writeLogFile(QStringLiteral("session.log"),
                     {exporterEntryAt(ago(minutes(1)), LogLevel::info, QStringLiteral("x"))}, ago(minutes(1)));
    // Points below a folder that doesn't exist, and must be set before makeExporter reads it.
    // Creating the export folder is then expected to fail rather than to create the missing
    // parents.
    exportRoot = QDir(exportRoot).filePath(QStringLiteral("missing/nested"));
    auto exporter = makeExporter(exporterSessionContext());

    const auto current = test::await(exporter->exportCurrentLogs());
    ASSERT_TRUE(current.isLeft());
    EXPECT_TRUE(current.left().is<LogExportShareFailure>());
    EXPECT_TRUE(current.left().errorMessage().startsWith(QStringLiteral("Failed to share log file: ")));
    const auto withOptions = test::await(exporter->exportWithOptions(LogExportFormat::log, std::nullopt, std::nullopt));
    EXPECT_TRUE(withOptions.left().is<LogExportShareFailure>());
    EXPECT_EQ(capture.entries().last().level, LogLevel::error);
    // The failure comes before sharing, so the sheet is not opened by either operation.
    EXPECT_TRUE(sheet->calls.isEmpty());
}

// This exporter takes no writer, store or sheet. Both operations return the same failure, and
// neither logs anything.
TEST_F(ShareSheetLogExporterTest, TheUnavailableExporterFailsBothOperations) {
    UnavailableLogExporter exporter;
    const LogExportUnavailableFailure expected(
        QStringLiteral("Log export is unavailable \u2014 file logging did not initialise"));
    const auto current = test::await(exporter.exportCurrentLogs());
    const auto withOptions = test::await(exporter.exportWithOptions(LogExportFormat::csv, LogLevel::error, days(7)));
    EXPECT_EQ(current.left(), expected);
    EXPECT_EQ(withOptions.left(), expected);
    EXPECT_TRUE(current.left().is<LogExportUnavailableFailure>());
    EXPECT_TRUE(capture.entries().isEmpty());
}

} // namespace
} // namespace tovrin
