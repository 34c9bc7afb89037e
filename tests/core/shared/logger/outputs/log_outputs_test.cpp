/*
 * Builds log entries by hand and passes them straight to the formatter and to the console, history
 * and composite outputs, without going through the logger. The console output is observed through
 * a sink that stores what it receives, the history output through the records and stream of its
 * history object, and the composite through small outputs that note their turn. Entries with level
 * none recur in these tests, because the formatter, the console and the history each treat that
 * level in their own way.
 */
#include "core/shared/logger/outputs/composite_log_output.h"
#include "core/shared/logger/outputs/configurable_log_formatter.h"
#include "core/shared/logger/outputs/console_log_output.h"
#include "core/shared/logger/outputs/history_log_output.h"
#include "core/util/json.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Sets a fixed timestamp, so results do not depend on when the tests run. Other fields, such as
// exception and stackTrace, keep their defaults and are set by the tests that need them.
LogEntry entry(LogLevel level, const QString& message, std::optional<QString> tag = std::nullopt,
               std::optional<Json> data = std::nullopt) {
    LogEntry e;
    e.level = level;
    e.message = message;
    e.tag = std::move(tag);
    e.data = std::move(data);
    e.timestamp = DateTime::local(2026, 12, 14, 9, 30);
    return e;
}

// Keeps copies of what it is given, so the lines can be checked after the entries are gone.
class RecordingSink final : public ConsoleSink {
public:
    struct Line {
        LogLevel level;
        QString text;
        std::optional<QString> stackTrace;
    };
    void write(LogLevel level, const QString& line, const std::optional<QString>& stackTrace) override {
        lines.push_back({level, line, stackTrace});
    }
    std::vector<Line> lines;
};

TEST(ConfigurableLogFormatterTest, CompactLines) {
    const ConfigurableLogFormatter formatter;
    Json data = Json::object();
    data["a"] = 1;
    Json nested = Json::object();
    // Covers a number, a text and a null inside one list. The formatter writes them as [1, two,
    // null], without the quotes JSON would have.
    nested["list"] = Json::array({1, "two", nullptr});
    nested["ok"] = true;
    data["b"] = nested;
    LogEntry failed = entry(LogLevel::error, QStringLiteral("failed"));
    failed.exception = QStringLiteral("disk full");
    struct Case {
        const char* name;
        LogEntry entry;
        QString line;
    };
    // The tag and the data part each vanish with their separators when absent, so no stray ": " or
    // " | data: " remains. An exception goes on a second, indented line. Level none keeps its
    // brackets but has no letter between them.
    const std::vector<Case> cases{
        {"tag, no data", entry(LogLevel::info, QStringLiteral("Session started"), QStringLiteral("Session")),
         QStringLiteral("[I] Session: Session started")},
        {"data without tag", entry(LogLevel::debug, QStringLiteral("m"), std::nullopt, data),
         QStringLiteral("[D] m | data: {a: 1, b: {list: [1, two, null], ok: true}}")},
        {"error adds a second line", failed, QStringLiteral("[E] failed\n  Exception: disk full")},
        {"level none has an empty label", entry(LogLevel::none, QStringLiteral("parsed")), QStringLiteral("[] parsed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatter.format(c.entry), c.line);
    }
}

TEST(ConsoleLogOutputTest, SendsTheLineAtTheEntrysLevelWithTheStackTraceApart) {
    ConsoleLogger console;
    auto sink = std::make_shared<RecordingSink>();
    console.setSinks({sink});
    // The output gets a plain pointer to the console, which is declared earlier and therefore
    // outlives it.
    ConsoleLogOutput output(ConfigurableLogFormatter(), &console);
    LogEntry warning = entry(LogLevel::warning, QStringLiteral("slow"), QStringLiteral("Sync"));
    // The trace must reach the sink as a separate argument: the expected text is just "[W] Sync:
    // slow", with nothing of the trace in it.
    warning.stackTrace = QStringLiteral("#0 main");
    output.write(warning);
    output.write(entry(LogLevel::none, QStringLiteral("old")));
    ASSERT_EQ(sink->lines.size(), 2u);
    EXPECT_EQ(sink->lines[0].level, LogLevel::warning);
    EXPECT_EQ(sink->lines[0].text, QStringLiteral("[W] Sync: slow"));
    EXPECT_EQ(sink->lines[0].stackTrace, QStringLiteral("#0 main"));
    // The entry was written with level none, which the console output passes on as debug.
    EXPECT_EQ(sink->lines[1].level, LogLevel::debug);
}

TEST(HistoryLogOutputTest, RecordsCarryTheTaggedMessageAndTheHistoryLevel) {
    auto history = LogHistoryProvider().create();
    HistoryLogOutput output(history);
    output.write(entry(LogLevel::info, QStringLiteral("done"), QStringLiteral("Sync")));
    // This tag is present but empty, which is not the same as nullopt. It must be treated as no
    // tag, or the message would become "[] done".
    output.write(entry(LogLevel::info, QStringLiteral("done"), QString()));
    output.write(entry(LogLevel::none, QStringLiteral("old")));
    const QList<HistoryLogRecord> records = history->records();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].message, QStringLiteral("[Sync] done"));
    EXPECT_EQ(records[0].level, HistoryLevel::info);
    EXPECT_EQ(records[0].key(), QStringLiteral("General"));
    EXPECT_EQ(records[1].message, QStringLiteral("done"));
    // The history has no matching level of its own for none and files it under debug, while
    // logLevel still holds the original value.
    EXPECT_EQ(records[2].level, HistoryLevel::debug);
    EXPECT_EQ(records[2].logLevel, LogLevel::none);
}

TEST(HistoryLogOutputTest, KeepsTheLatestFiveThousandAndStreamsNewRecords) {
    auto history = LogHistoryProvider().create();
    QStringList streamed;
    // The callback writes to streamed, which is declared earlier and so outlives the subscription.
    Subscription subscription =
        history->newRecords().listen([&](const HistoryLogRecord& record) { streamed << record.message; });
    HistoryLogOutput output(history);
    // Writes "0" to "5000", one more than the history holds. The oldest, "0", is pushed out, so
    // the records run from "1" to "5000", yet a listener has seen all 5001.
    for (int i = 0; i < 5001; ++i) {
        output.write(entry(LogLevel::debug, QString::number(i)));
    }
    // Lets queued deliveries finish before the streamed messages are counted.
    test::drainEventLoop();
    EXPECT_EQ(history->size(), 5000);
    EXPECT_EQ(history->records().first().message, QStringLiteral("1"));
    EXPECT_EQ(history->records().last().message, QStringLiteral("5000"));
    EXPECT_EQ(streamed.size(), 5001);
}

TEST(CompositeLogOutputTest, WritesEveryOutputInOrder) {
    QStringList order;
    // Each instance adds its name to the one shared list, so the list shows the order of the
    // writes. The list is held by reference and must outlive the outputs, which its earlier
    // declaration ensures.
    class Named final : public LogOutput {
    public:
        Named(QString name, QStringList& order) : m_name(std::move(name)), m_order(order) {}
        void write(const LogEntry&) override { m_order << m_name; }

    private:
        QString m_name;
        QStringList& m_order;
    };
    CompositeLogOutput output({std::make_shared<Named>(QStringLiteral("console"), order),
                               std::make_shared<Named>(QStringLiteral("history"), order),
                               std::make_shared<Named>(QStringLiteral("file"), order)});
    output.write(entry(LogLevel::info, QStringLiteral("x")));
    EXPECT_EQ(order, (QStringList{QStringLiteral("console"), QStringLiteral("history"), QStringLiteral("file")}));
}

} // namespace
} // namespace tovrin
