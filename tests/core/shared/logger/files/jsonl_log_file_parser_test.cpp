#include "core/shared/logger/files/jsonl_file_log_formatter.h"
#include "core/shared/logger/files/jsonl_log_file_parser.h"
#include "support/event_loop_helpers.h"
#include "support/fake_wall_clock.h"
#include "support/inline_isolate_runner.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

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
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>();
    JsonlLogFileParser parser{runner, clock};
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

TEST_F(JsonlLogFileParserTest, BlankLinesAreSkippedAndUnreadableLinesKeepTheirText) {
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
    for (int i = 0; i < 4; ++i) {
        const LogEntry& e = entries[raw[i]];
        EXPECT_EQ(e.message, texts[i]);
        EXPECT_EQ(e.level, LogLevel::debug);
        EXPECT_EQ(e.category, LogCategory::general);
        EXPECT_TRUE(e.id.isEmpty());
        EXPECT_EQ(e.timestamp, clock->now());
        EXPECT_FALSE(e.tag.has_value());
    }
    EXPECT_EQ(runner->jobsRun(), 0);
}

TEST_F(JsonlLogFileParserTest, MissingOrEmptyFileGivesNoEntries) {
    EXPECT_TRUE(test::await(parser.parseFile(test::testDir() + QStringLiteral("/missing.log"))).isEmpty());
    EXPECT_TRUE(parse("").isEmpty());
    EXPECT_TRUE(parse("\n \n\r\n").isEmpty());
}

TEST_F(JsonlLogFileParserTest, FilesOfFiveHundredLinesGoToTheBackgroundWorker) {
    for (const int count : {499, 500}) {
        QByteArray content;
        for (int i = 0; i < count; ++i) {
            content += formatter.formatUtf8(entry(i)) + "\r\n";
        }
        const int before = runner->jobsRun();
        const QList<LogEntry> entries = parse(content);
        ASSERT_EQ(entries.size(), count);
        EXPECT_EQ(entries.last(), entry(count - 1));
        EXPECT_EQ(runner->jobsRun() - before, count >= 500 ? 1 : 0) << count;
    }
}

TEST_F(JsonlLogFileParserTest, InvalidUtf8FailsTheWholeFile) {
    EXPECT_THROW(parse(formatter.formatUtf8(entry(1)) + "\n\xff\xfe bad\n"), FormatException);
}

} // namespace
} // namespace tovrin
