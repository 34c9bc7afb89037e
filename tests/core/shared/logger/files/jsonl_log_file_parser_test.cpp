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
