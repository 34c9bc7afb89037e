#include "core/shared/logger/files/jsonl_file_log_formatter.h"
#include "core/shared/logger/files/jsonl_log_file_parser.h"
#include "support/event_loop_helpers.h"
#include "support/inline_isolate_runner.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Resident memory of this process in bytes, from /proc.
qint64 jsonlParserTestResidentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * 4096 : 0;
}

class JsonlLogFileParserTest : public ::testing::Test {
protected:
    LogEntry entry(int n) const {
        LogEntry e;
        e.id = QStringLiteral("id-%1").arg(n);
        e.timestamp = DateTime::local(2026, 3, 5, 9, 41, 7, n % 1000);
        e.level = LogLevel::info;
        e.message = QStringLiteral("message %1 \u00e9").arg(n);
        e.tag = QStringLiteral("Session");
        return e;
    }

    QList<LogEntry> parse(const QByteArray& content) {
        const QString path = test::testDir() + QStringLiteral("/session.log");
        test::writeTextFile(path, content);
        return test::await(parser.parseFile(path));
    }

    std::shared_ptr<test::InlineIsolateRunner> runner = std::make_shared<test::InlineIsolateRunner>();
    JsonlLogFileParser parser{runner};
    JsonlFileLogFormatter formatter;
};

// The file line is written without building the JSON tree; it must stay byte for byte the entry's JSON.
TEST_F(JsonlLogFileParserTest, TheFileLineIsTheEntrysCompactJson) {
    std::vector<LogEntry> cases;
    cases.push_back(entry(1));
    LogEntry escaped = entry(2);
    escaped.message = QStringLiteral("quote \" backslash \\ tab\t line\n cr\r bell") + QChar(7) + QChar(0x1f) +
                      QChar(0x7f) + QStringLiteral(" \u00e9 ") + QChar(0xd83d) + QChar(0xde00) + QChar(0xd800);
    escaped.tag.reset();
    escaped.exception = QStringLiteral("FormatException: bad \"x\"");
    escaped.stackTrace = QStringLiteral("#0 main\n#1 start");
    escaped.fileName = QStringLiteral("a/b.cpp");
    escaped.lineNumber = -42;
    escaped.data = Json{{"text", "a\"b\n\x01"},
                        {"n", 1.5},
                        {"list", Json::array({1, -7, nullptr, "x", true, false, Json::object()})},
                        {"big", std::uint64_t{18446744073709551615ULL}},
                        {"caf\xc3\xa9", "\xe2\x82\xac \xff broken"},
                        {"nested", Json{{"empty", Json::array()}, {"q\"", 0.1}}}};
    escaped.sessionId = QStringLiteral("session-1");
    escaped.level = LogLevel::error;
    escaped.category = LogCategory::database;
    cases.push_back(escaped);
    LogEntry withRecords = entry(3);
    withRecords.timestamp = DateTime::utc(2026, 12, 31, 23, 59, 59, 999, 7);
    withRecords.data = Json(nullptr);
    Breadcrumb crumb;
    crumb.timestamp = DateTime::local(2026, 1, 2, 3, 4, 5, 6);
    crumb.type = QStringLiteral("navigation");
    crumb.message = QStringLiteral("to /home");
    withRecords.breadcrumbs = QList<Breadcrumb>{crumb};
    withRecords.networkMetrics = NetworkMetrics{1, 2, 3, 0.5, 2.25, 4, QStringLiteral("c")};
    withRecords.databaseMetrics = DatabaseMetrics{};
    cases.push_back(withRecords);
    LogEntry farYear = entry(4);
    farYear.timestamp = DateTime::utc(12345, 1, 1);
    cases.push_back(farYear);
    for (const LogEntry& e : cases) {
        SCOPED_TRACE(e.id.toStdString());
        EXPECT_EQ(formatter.formatUtf8(e).toStdString(), toJsonBytes(e.toJson()).toStdString());
        EXPECT_EQ(formatter.format(e), toJsonText(e.toJson()));
    }
}

TEST_F(JsonlLogFileParserTest, BlankLinesAreSkippedAndUnreadableLinesKeepTheirTextAndTheTimeBefore) {
    const QByteArray truncated = formatter.formatUtf8(entry(3)).left(40);
    const QByteArray content = formatter.formatUtf8(entry(1)) + "\n\n   \t\n[log-writer] slow flush (2100 ms)\n" +
                               formatter.formatUtf8(entry(2)) + "\n[1,2]\n{\"id\":\"no time\"}\n" + truncated;
    const QList<LogEntry> entries = parse(content);
    ASSERT_EQ(entries.size(), 6);
    EXPECT_EQ(entries[0], entry(1));
    EXPECT_EQ(entries[2], entry(2));
    const int raw[] = {1, 3, 4, 5};
    const QString texts[] = {QStringLiteral("[log-writer] slow flush (2100 ms)"), QStringLiteral("[1,2]"),
                             QStringLiteral(R"({"id":"no time"})"), QString::fromUtf8(truncated)};
    const DateTime times[] = {entry(1).timestamp, entry(2).timestamp, entry(2).timestamp, entry(2).timestamp};
    for (int i = 0; i < 4; ++i) {
        const LogEntry& e = entries[raw[i]];
        EXPECT_EQ(e.message, texts[i]);
        EXPECT_EQ(e.level, LogLevel::debug);
        EXPECT_EQ(e.category, LogCategory::general);
        EXPECT_TRUE(e.id.isEmpty());
        EXPECT_EQ(e.timestamp, times[i]) << i;
        EXPECT_FALSE(e.tag.has_value());
    }
    EXPECT_EQ(runner->jobsRun(), 0);
}

// A crash cut one line short; the last line carries a stray byte. Neither fails the file.
TEST_F(JsonlLogFileParserTest, ABrokenLineStaysOneRawEntryAndBadBytesAreReplacedInTheirLineOnly) {
    QByteArray last = formatter.formatUtf8(entry(5));
    last.replace("message 5", "message \xc3 5");
    const QList<LogEntry> entries = parse(formatter.formatUtf8(entry(1)) + "\n{\"timestamp\":\n" + last + "\n");
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0], entry(1));
    EXPECT_EQ(entries[1].message, QStringLiteral("{\"timestamp\":"));
    EXPECT_EQ(entries[1].timestamp, entry(1).timestamp);
    EXPECT_EQ(entries[1].level, LogLevel::debug);
    EXPECT_EQ(entries[2].message, QStringLiteral("message \ufffd 5 \u00e9"));
    EXPECT_EQ(entries[2].timestamp, entry(5).timestamp);
}

TEST_F(JsonlLogFileParserTest, ARawFirstLineTakesTheFilesModificationTime) {
    const QString path = test::testDir() + QStringLiteral("/foreign.txt");
    test::writeTextFile(path, "not a record\n");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QDateTime modified = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123);
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    file.close();
    const QList<LogEntry> entries = test::await(parser.parseFile(path));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].timestamp.millisecondsSinceEpoch(), modified.toMSecsSinceEpoch());
}

TEST_F(JsonlLogFileParserTest, EmptyFileGivesNoEntriesAndAMissingOneIsRefused) {
    try {
        test::await(parser.parseFile(test::testDir() + QStringLiteral("/missing.log")));
        ADD_FAILURE() << "a missing file was parsed";
    } catch (const LogFileRefusedException& refused) {
        EXPECT_EQ(refused.message(), QStringLiteral("Log file no longer exists: missing.log"));
    }
    EXPECT_TRUE(parse("").isEmpty());
    EXPECT_TRUE(parse("\n \n\r\n").isEmpty());
}

TEST_F(JsonlLogFileParserTest, LargeFilesAreReadInBlocksOnTheBackgroundWorker) {
    for (const int count : {100, 5000}) {
        QByteArray content;
        for (int i = 0; i < count; ++i) {
            content += formatter.formatUtf8(entry(i)) + "\r\n";
        }
        const int before = runner->jobsRun();
        const QList<LogEntry> entries = parse(content);
        ASSERT_EQ(entries.size(), count);
        EXPECT_EQ(entries.last(), entry(count - 1));
        const bool large = content.size() >= JsonlLogFileParser::kBackgroundBytes;
        EXPECT_EQ(large, count == 5000);
        EXPECT_EQ(runner->jobsRun() - before, large ? 1 : 0) << count;
    }
}

TEST_F(JsonlLogFileParserTest, ReportsProgressHandsOnTheFirstEntriesAndStopsWhenCancelled) {
    QByteArray content;
    const int count = 12000; // more than one block
    for (int i = 0; i < count; ++i) {
        content += formatter.formatUtf8(entry(i)) + "\n";
    }
    ASSERT_GT(content.size(), JsonlLogFileParser::kBlockBytes);
    const QString path = test::testDir() + QStringLiteral("/big.log");
    test::writeTextFile(path, content);

    std::vector<LogParseProgress> progress;
    QList<LogEntry> first;
    int firstCalls = 0;
    LogParseObserver observer;
    observer.onProgress = [&](LogParseProgress p) { progress.push_back(p); };
    observer.onFirstEntries = [&](QList<LogEntry> entries) {
        ++firstCalls;
        first = std::move(entries);
    };
    const QList<LogEntry> entries = test::await(parser.parseFileObserved(path, observer));
    test::drainEventLoop();
    ASSERT_EQ(entries.size(), count);
    EXPECT_EQ(firstCalls, 1);
    ASSERT_EQ(first.size(), LogFileParser::kFirstEntries);
    EXPECT_EQ(first.last(), entry(LogFileParser::kFirstEntries - 1));
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.back(), (LogParseProgress{content.size(), content.size(), count}));

    observer.cancellation = std::make_shared<LogParseCancellation>();
    observer.cancellation->cancel();
    EXPECT_THROW(test::await(parser.parseFileObserved(path, observer)), LogParseCancelledException);
}

// Sparse: the size is there, the bytes are not. Nothing may be read.
TEST_F(JsonlLogFileParserTest, AFileOverTheLimitIsRefusedBeforeReading) {
    const QString path = test::testDir() + QStringLiteral("/huge.log");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(2LL * 1024 * 1024 * 1024));
    file.close();
    const qint64 residentBefore = jsonlParserTestResidentBytes();
    try {
        test::await(parser.parseFile(path));
        ADD_FAILURE() << "a 2 GB file was parsed";
    } catch (const LogFileRefusedException& refused) {
        EXPECT_EQ(refused.message(), QStringLiteral("huge.log is 2.0 GB; files up to 256 MB can be analysed"));
    }
    EXPECT_EQ(runner->jobsRun(), 0);
    EXPECT_LT(jsonlParserTestResidentBytes() - residentBefore, 20LL * 1024 * 1024);
}

} // namespace
} // namespace tovrin
