/*
 * Runs statements and batches through a LoggingQueryInterceptor and checks what it logs about
 * them. The callbacks given to runStatement and runBatched move a fake clock while they run, so
 * durations are exact and no test waits for real time. Whatever the interceptor logs lands in the
 * fixture's capture, where a test reads level, tag, message, exception text and JSON data. Four
 * outcomes are covered: slow, failed, cancelled and batched. Failures and cancellations are logged
 * however short they were, and the exception still has to reach the caller.
 */
#include "core/error/exceptions.h"
#include "core/shared/logger/logging_query_interceptor.h"
#include "support/fake_monotonic_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Calling value() throws when an entry has no data, so such a test fails instead of comparing with
// an empty text. The result is compared as text, which makes the order of the JSON keys part of
// what is checked.
QString dataText(const LogEntry& entry) {
    return toJsonText(entry.data.value());
}

class LoggingQueryInterceptorTest : public ::testing::Test {
protected:
    // Runs a statement that takes `micros` on the fake stopwatch and reports `rows`.
    void runTaking(QueryKind kind, const QString& sql, qint64 micros, std::optional<qint64> rows) {
        // The clock has to move inside the callback, between the interceptor's start and end
        // readings. Advancing it before or after the call would give a duration of zero.
        interceptor.runStatement(kind, sql, [&]() -> std::optional<qint64> {
            clock->advance(std::chrono::microseconds(micros));
            return rows;
        });
    }

    // Members are built from top to bottom and destroyed in reverse, so the capture is in place
    // before the interceptor exists and outlives it.
    test::LogCapture capture;
    std::shared_ptr<test::FakeMonotonicClock> clock = std::make_shared<test::FakeMonotonicClock>();
    // Takes the clock from the member above, which must therefore stay declared first. Both share
    // one clock object, so advancing it in a test is seen by the interceptor.
    LoggingQueryInterceptor interceptor{clock};
};

// One row of the threshold table. A null expectedMessage ends the test early, so expectedData is
// not read in that case and may be null too.
struct SlowCase {
    const char* label;
    QueryKind kind;
    qint64 micros;
    std::optional<qint64> rows;
    const char* expectedMessage; // nullptr: no entry
    const char* expectedData;
};

// GoogleTest finds this through the namespace of SlowCase and shows the label for a failing row.
// Without it the parameter would be printed as raw bytes.
void PrintTo(const SlowCase& c, std::ostream* os) {
    *os << c.label;
}

class LoggingQueryInterceptorSlowTest : public LoggingQueryInterceptorTest,
                                        public ::testing::WithParamInterface<SlowCase> {};

// The SQL text is the same for all rows, so the word under "kind" can come only from the
// QueryKind: the deletion row expects "delete" beside a SELECT text.
TEST_P(LoggingQueryInterceptorSlowTest, OnlyStatementsAtTheThresholdOrSlowerAreLogged) {
    const SlowCase& c = GetParam();
    runTaking(c.kind, QStringLiteral("SELECT * FROM node"), c.micros, c.rows);
    if (c.expectedMessage == nullptr) {
        EXPECT_TRUE(capture.entries().isEmpty());
        return;
    }
    // A fatal check, because first() on an empty list is not allowed.
    ASSERT_EQ(capture.entries().size(), 1);
    const LogEntry& entry = capture.entries().first();
    EXPECT_EQ(entry.level, LogLevel::warning);
    EXPECT_EQ(entry.category, LogCategory::database);
    EXPECT_EQ(entry.tag, QStringLiteral("SqlQueryLayer"));
    EXPECT_EQ(entry.message, QString::fromUtf8(c.expectedMessage));
    EXPECT_EQ(dataText(entry), QString::fromUtf8(c.expectedData));
}

// Durations are cut down to whole milliseconds before the comparison with 100: 99'999 µs becomes
// 99 and logs nothing, 100'000 µs becomes 100 and is logged, 250'400 µs is reported as 250. A row
// count of 0 is still written as "rows":0, while nullopt leaves the key out. The labels become
// test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, LoggingQueryInterceptorSlowTest,
    ::testing::Values(SlowCase{"select99ms", QueryKind::select, 99'000, 12, nullptr, nullptr},
                      SlowCase{"justUnder100msCountsAs99", QueryKind::select, 99'999, 12, nullptr, nullptr},
                      SlowCase{"select100ms", QueryKind::select, 100'000, 12, "Slow SQL: SELECT * FROM node (100ms)",
                               R"({"kind":"select","duration_ms":100,"sql":"SELECT * FROM node","rows":12})"},
                      SlowCase{"deleteUsesItsSqlWord", QueryKind::deletion, 250'400, 0,
                               "Slow SQL: SELECT * FROM node (250ms)",
                               R"({"kind":"delete","duration_ms":250,"sql":"SELECT * FROM node","rows":0})"},
                      SlowCase{"customHasNoRows", QueryKind::custom, 100'000, std::nullopt,
                               "Slow SQL: SELECT * FROM node (100ms)",
                               R"({"kind":"custom","duration_ms":100,"sql":"SELECT * FROM node"})"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

// The callback hands its rows to the caller through a captured variable and returns just their
// number, which is what the interceptor gets to see. Counting the runs guards against a statement
// being executed twice, which would repeat the effects of a write.
TEST_F(LoggingQueryInterceptorTest, TheCallerKeepsTheResultOfTheOneRun) {
    int runs = 0;
    QList<int> result;
    interceptor.runStatement(QueryKind::select, QStringLiteral("SELECT 1"), [&]() -> std::optional<qint64> {
        ++runs;
        result = {1, 2};
        return result.size();
    });
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(result, QList<int>({1, 2}));
}

TEST_F(LoggingQueryInterceptorTest, ALongMultiLineStatementIsSummarisedToOneLineOfEightyCharacters) {
    // Mixes line breaks, tabs and runs of spaces, so that the summary has white space to collapse
    // as well as length to lose.
    QString sql =
        QStringLiteral("SELECT n.id,\n       n.name,\n\t\tn.parent_id\n  FROM node n\n WHERE n.project_id = ?");
    // The start is 79 characters long and each round adds 21, so six rounds give 205, and the cut
    // below leaves exactly 200.
    while (sql.size() < 200) {
        sql += QStringLiteral("\n   AND n.deleted = 0");
    }
    sql = sql.left(200);
    runTaking(QueryKind::select, sql, 150'000, 4);

    ASSERT_EQ(capture.entries().size(), 1);
    const LogEntry& entry = capture.entries().first();
    // 77 characters of the collapsed text followed by three dots. The size check below guards this
    // literal itself, so that a typing slip is not mistaken for a wrong summary.
    const QString summary =
        QStringLiteral("SELECT n.id, n.name, n.parent_id FROM node n WHERE n.project_id = ? AND n.del...");
    ASSERT_EQ(summary.size(), 80);
    EXPECT_EQ(entry.message, QStringLiteral("Slow SQL: ") + summary + QStringLiteral(" (150ms)"));
    EXPECT_EQ(QString::fromStdString(entry.data->at("sql").get<std::string>()), sql); // the full text in the data
}

TEST(LoggingQueryInterceptorSummaryTest, CollapsesWhiteSpaceAndCutsOnlyBeyondEightyCharacters) {
    const QString eighty(80, QLatin1Char('x'));
    // Length is judged after collapsing and trimming: the third text has 82 raw characters but 80
    // once trimmed, and stays whole. With 81 characters the text is cut to 77 plus the three dots,
    // so the result is 80 again and not 83.
    const struct {
        QString sql;
        QString expected;
    } cases[] = {
        {QStringLiteral("  SELECT\t1 \r\n FROM   t  "), QStringLiteral("SELECT 1 FROM t")},
        {eighty, eighty},
        {QStringLiteral(" ") + eighty + QStringLiteral("\n"), eighty},
        {eighty + QStringLiteral("y"), QString(77, QLatin1Char('x')) + QStringLiteral("...")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoggingQueryInterceptor::summarize(c.sql), c.expected) << c.sql.toStdString();
    }
}

TEST_F(LoggingQueryInterceptorTest, AFailedStatementIsLoggedAsAnErrorAndRethrownUnchanged) {
    const QString sql = QStringLiteral("DELETE FROM remark WHERE id = ?");
    // Caught by hand instead of with EXPECT_THROW, because the message of the exception that
    // arrives is checked too.
    try {
        interceptor.runStatement(QueryKind::deletion, sql, [&]() -> std::optional<qint64> {
            // 7 ms is far below the 100 ms limit for slow statements, so the entry can come only
            // from the failure.
            clock->advanceMilliseconds(7);
            throw FormatException(QStringLiteral("no such table: remark"));
        });
        // Ends the test if the interceptor swallowed the exception; otherwise the missing throw
        // would go unnoticed here.
        FAIL() << "nothing was thrown";
    } catch (const FormatException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("no such table: remark"));
    }

    ASSERT_EQ(capture.entries().size(), 1);
    const LogEntry& entry = capture.entries().first();
    EXPECT_EQ(entry.level, LogLevel::error);
    EXPECT_EQ(entry.category, LogCategory::database);
    EXPECT_EQ(entry.tag, QStringLiteral("SqlQueryLayer"));
    EXPECT_EQ(entry.message, QStringLiteral("delete failed: DELETE FROM remark WHERE id = ?"));
    EXPECT_EQ(entry.exception, QStringLiteral("no such table: remark"));
    // No "rows" key is expected, since a callback that throws never returns a count.
    EXPECT_EQ(dataText(entry),
              QStringLiteral(R"({"kind":"delete","duration_ms":7,"sql":"DELETE FROM remark WHERE id = ?"})"));
}

// The clock does not move here, so even a failure after 0 ms must be logged. An int carries no
// message, which is why the entry falls back to "unknown error", yet the caller must still receive
// the int itself.
TEST_F(LoggingQueryInterceptorTest, AFastFailureIsStillLoggedAndANonStandardThrowPassesThrough) {
    EXPECT_THROW(interceptor.runStatement(QueryKind::custom, QStringLiteral("PRAGMA x"),
                                          []() -> std::optional<qint64> { throw 42; }),
                 int);
    ASSERT_EQ(capture.entries().size(), 1);
    EXPECT_EQ(capture.entries().first().message, QStringLiteral("custom failed: PRAGMA x"));
    EXPECT_EQ(capture.entries().first().exception, QStringLiteral("unknown error"));
}

// The parameter is the text of the exception that the statement throws.
class LoggingQueryInterceptorCancelTest : public LoggingQueryInterceptorTest,
                                          public ::testing::WithParamInterface<const char*> {};

// The exception is a plain std::runtime_error, so its text is the sole sign of a cancellation.
// Such an entry has no exception field and carries "reason":"cancelled" in its data instead, at
// debug level rather than error.
TEST_P(LoggingQueryInterceptorCancelTest, ACancellationIsLoggedAtDebugAndStillRethrown) {
    const QString sql = QStringLiteral("SELECT * FROM photo");
    EXPECT_THROW(interceptor.runStatement(QueryKind::select, sql,
                                          [&]() -> std::optional<qint64> {
                                              clock->advanceMilliseconds(3);
                                              throw std::runtime_error(GetParam());
                                          }),
                 std::runtime_error);

    ASSERT_EQ(capture.entries().size(), 1);
    const LogEntry& entry = capture.entries().first();
    EXPECT_EQ(entry.level, LogLevel::debug);
    EXPECT_EQ(entry.tag, QStringLiteral("SqlQueryLayer"));
    EXPECT_EQ(entry.message, QStringLiteral("select cancelled: SELECT * FROM photo"));
    EXPECT_EQ(entry.exception, std::nullopt);
    EXPECT_EQ(dataText(entry),
              QStringLiteral(R"({"kind":"select","duration_ms":3,"sql":"SELECT * FROM photo","reason":"cancelled"})"));
}

// The phrase is matched without regard to case, with one or two l's, and at any position: the
// three texts have it after a leading word, at the start, and at the end.
INSTANTIATE_TEST_SUITE_P(Spellings, LoggingQueryInterceptorCancelTest,
                         ::testing::Values("The OPERATION was Canceled.", "operation was cancelled by the caller",
                                           "interrupted: Operation Was CANCELLED"));

TEST_F(LoggingQueryInterceptorTest, ABatchIsLoggedAtDebugFromFiftyMilliseconds) {
    // The number of statements is passed in by the caller and is not derived from the callback,
    // which here does nothing but move the clock.
    const auto batchTaking = [&](qint64 ms) { interceptor.runBatched(3, [&] { clock->advanceMilliseconds(ms); }); };
    // The batch limit is 50 ms and inclusive: 49 ms leaves the capture empty, so the single entry
    // found after the second call must belong to the 50 ms batch.
    batchTaking(49);
    EXPECT_TRUE(capture.entries().isEmpty());

    batchTaking(50);
    ASSERT_EQ(capture.entries().size(), 1);
    const LogEntry& entry = capture.entries().first();
    EXPECT_EQ(entry.level, LogLevel::debug);
    EXPECT_EQ(entry.category, LogCategory::database);
    EXPECT_EQ(entry.tag, QStringLiteral("SqlQueryLayer"));
    EXPECT_EQ(entry.message, QStringLiteral("batched (3 statements): 50ms"));
    EXPECT_EQ(dataText(entry), QStringLiteral(R"({"duration_ms":50,"statement_count":3})"));
}

// 12 ms is under the batch limit, so this shows that a failure is logged regardless of duration.
// Unlike the entry for a slow batch, neither the message nor the data holds the statement count.
TEST_F(LoggingQueryInterceptorTest, AFailedBatchIsLoggedAndRethrown) {
    EXPECT_THROW(interceptor.runBatched(2,
                                        [&] {
                                            clock->advanceMilliseconds(12);
                                            throw StateError(QStringLiteral("database is locked"));
                                        }),
                 StateError);

    ASSERT_EQ(capture.entries().size(), 1);
    const LogEntry& entry = capture.entries().first();
    EXPECT_EQ(entry.level, LogLevel::error);
    EXPECT_EQ(entry.message, QStringLiteral("batched failed"));
    EXPECT_EQ(entry.exception, QStringLiteral("database is locked"));
    EXPECT_EQ(dataText(entry), QStringLiteral(R"({"duration_ms":12})"));
}

} // namespace
} // namespace tovrin
