/*
 * Drives the state holders for log analytics and session comparison through their loads and checks
 * the state each one ends in. The fixture wires them to the real parse, analyse, import and
 * compare steps, with a fake parser that answers from memory after a virtual delay. A test
 * therefore starts a load, moves the fake scheduler and then awaits the task, which lets it choose
 * the order in which overlapping loads finish. The cases cover empty and missing sources,
 * cancelled imports, failing analyses, superseded loads and the sign and order of comparison
 * deltas.
 */
#include "features/diagnostic_logs/presentation/state/log_analytics_cubit.h"
#include "features/diagnostic_logs/presentation/state/session_comparison_cubit.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fake_wall_clock.h"
#include "support/inline_isolate_runner.h"
#include "support/qstring_printers.h"

#include <QHash>

#include <gtest/gtest.h>

#include <chrono>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Answers each path after its own virtual delay, so tests decide the order in which loads finish.
class CubitsTestParser final : public LogFileParser {
public:
    explicit CubitsTestParser(std::shared_ptr<test::FakeScheduler> scheduler) : m_scheduler(std::move(scheduler)) {}

    // A path with an empty list is a readable file without entries; a path that is not in the
    // table fails as unreadable.
    QHash<QString, QList<LogEntry>> files;
    // Paths not listed here get a delay of 0 ms, which still goes through the scheduler. The value
    // is read when a load starts, so it must be set before that.
    QHash<QString, std::chrono::milliseconds> delays;

    // The path is taken by value so that the coroutine owns it across the wait.
    QCoro::Task<QList<LogEntry>> parseFile(QString path) override {
        // The local copy keeps the scheduler alive for as long as this coroutine is suspended on
        // it.
        const std::shared_ptr<test::FakeScheduler> scheduler = m_scheduler;
        auto waiting = scheduler->delay(delays.value(path, 0ms));
        co_await std::move(waiting);
        // Looked up after the wait, so a failure also arrives late, through the task, and not at
        // the call.
        if (!files.contains(path)) {
            throw TovrinException(QStringLiteral("unreadable ") + path);
        }
        co_return files.value(path);
    }

private:
    std::shared_ptr<test::FakeScheduler> m_scheduler;
};

// The second goes straight into the timestamp and must stay within 0 to 59.
LogEntry cubitsEntry(int second, LogLevel level, LogCategory category, QString message = QStringLiteral("m")) {
    LogEntry e;
    e.timestamp = DateTime::local(2026, 4, 1, 12, 0, second);
    e.level = level;
    e.category = category;
    e.message = std::move(message);
    return e;
}

class DiagnosticLogsCubitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // File a spans 9 s with database 2 and network 1, including one error and one warning.
        // File b spans 3 s with network 1 and sync 3, including two warnings. Each has a category
        // the other lacks, and the expected deltas further down are worked out from these numbers.
        parser->files.insert(QStringLiteral("/logs/a.log"), {cubitsEntry(0, LogLevel::info, LogCategory::database),
                                                             cubitsEntry(5, LogLevel::error, LogCategory::database),
                                                             cubitsEntry(9, LogLevel::warning, LogCategory::network)});
        parser->files.insert(QStringLiteral("/logs/b.log"), {cubitsEntry(0, LogLevel::info, LogCategory::network),
                                                             cubitsEntry(1, LogLevel::info, LogCategory::sync),
                                                             cubitsEntry(2, LogLevel::warning, LogCategory::sync),
                                                             cubitsEntry(3, LogLevel::warning, LogCategory::sync)});
        parser->files.insert(QStringLiteral("/logs/empty.log"), {});
    }

    // Computes the expected analysis straight from the stored entries. It bypasses the parser, so
    // the scheduler does not have to move.
    LogAnalytics analysed(const QString& path, const QString& label) {
        return test::await(analyze->call(parser->files.value(path), label));
    }

    // Uses the fixture members as they are at the time of the call, so a test that replaces one
    // has to do so before creating the cubit.
    std::shared_ptr<LogAnalyticsCubit> analyticsCubit() {
        return std::make_shared<LogAnalyticsCubit>(
            LogAnalyticsCubit::Dependencies{parse, import, current, convert, analyze, history});
    }

    std::shared_ptr<SessionComparisonCubit> comparisonCubit() {
        return std::make_shared<SessionComparisonCubit>(SessionComparisonCubit::Dependencies{
            parse, analyze, std::make_shared<CompareLogSessions>(), import, history, convert, current});
    }

    // One record is enough to turn the in-memory session from empty into loadable.
    void addHistoryRecord() {
        HistoryLogRecord record;
        record.message = QStringLiteral("hello");
        record.logLevel = LogLevel::info;
        record.time = DateTime::local(2026, 4, 1, 12, 0, 0);
        history->add(record);
    }

    // The members below are initialised in the order they are declared and build on each other:
    // clock, scheduler, parser, parse step. Reordering them would pass on pointers that are not
    // yet set.
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>();
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(clock);
    std::shared_ptr<CubitsTestParser> parser = std::make_shared<CubitsTestParser>(scheduler);
    std::shared_ptr<ParseLogFile> parse = std::make_shared<ParseLogFile>(parser);
    std::shared_ptr<test::InlineIsolateRunner> runner = std::make_shared<test::InlineIsolateRunner>();
    std::shared_ptr<AnalyzeLogEntries> analyze = std::make_shared<AnalyzeLogEntries>(runner, clock);
    // The answer of the file picker. No value means that the user cancelled.
    std::optional<QString> nextPick;
    std::shared_ptr<ImportExternalLogFile> import = std::make_shared<ImportExternalLogFile>(
        [this]() -> QCoro::Task<std::optional<QString>> { co_return nextPick; });
    // Left null on purpose of the wiring below: the session file step gets no store, and the test
    // that loads the current session file expects an error from it.
    std::shared_ptr<LogFileStore> store;
    std::shared_ptr<GetCurrentSessionFile> current = std::make_shared<GetCurrentSessionFile>(store);
    std::shared_ptr<ConvertHistoryLogs> convert = std::make_shared<ConvertHistoryLogs>();
    std::shared_ptr<LogHistory> history = std::make_shared<LogHistory>(100);
};

TEST_F(DiagnosticLogsCubitsTest, AnEmptyHistoryIsAnError) {
    auto cubit = analyticsCubit();
    test::await(cubit->loadFromCurrentSession());
    ASSERT_TRUE(cubit->state().is<LogAnalyticsError>());
    EXPECT_EQ(cubit->state().as<LogAnalyticsError>()->message, QStringLiteral("diagnosticLogs.noLogsInCurrentSession"));

    addHistoryRecord();
    // The same cubit is used again, which shows that an error state does not block a later load.
    test::await(cubit->loadFromCurrentSession());
    ASSERT_TRUE(cubit->state().is<LogAnalyticsLoaded>());
    EXPECT_EQ(cubit->state().as<LogAnalyticsLoaded>()->sourceLabel, QStringLiteral("Current Session (in-memory)"));
    EXPECT_EQ(cubit->state().as<LogAnalyticsLoaded>()->entries.first().id, QStringLiteral("mem-0"));
}

TEST_F(DiagnosticLogsCubitsTest, AFileLoadsWithItsNameAndAnEmptyFileIsAnEmptyAnalysis) {
    auto cubit = analyticsCubit();
    auto loading = cubit->loadFromFile(QStringLiteral("/logs/a.log"));
    // The load runs up to the parser's wait within the call itself, so the loading state is
    // visible before the scheduler moves.
    EXPECT_TRUE(cubit->state().is<LogAnalyticsLoading>());
    scheduler->flush();
    test::await(std::move(loading));
    ASSERT_TRUE(cubit->state().is<LogAnalyticsLoaded>());
    // Compares the whole state: the analysis, the entries as parsed and the label, which is the
    // file name without its directory.
    EXPECT_EQ(*cubit->state().as<LogAnalyticsLoaded>(),
              (LogAnalyticsLoaded{analysed(QStringLiteral("/logs/a.log"), QStringLiteral("a.log")),
                                  parser->files.value(QStringLiteral("/logs/a.log")), QStringLiteral("a.log")}));

    // An empty file is no error here, unlike an empty in-memory session. It loads with the full
    // score of 100.
    auto empty = cubit->loadFromFile(QStringLiteral("/logs/empty.log"));
    scheduler->flush();
    test::await(std::move(empty));
    ASSERT_TRUE(cubit->state().is<LogAnalyticsLoaded>());
    EXPECT_EQ(cubit->state().as<LogAnalyticsLoaded>()->analytics.healthScore, 100);

    auto broken = cubit->loadFromFile(QStringLiteral("C:\\logs\\missing.log"));
    scheduler->flush();
    test::await(std::move(broken));
    ASSERT_TRUE(cubit->state().is<LogAnalyticsError>());
    // Only the start is compared, since further text follows the line break. The path must appear
    // unchanged, backslashes included.
    EXPECT_TRUE(cubit->state().as<LogAnalyticsError>()->message.startsWith(
        QStringLiteral("Failed to parse log file: unreadable C:\\logs\\missing.log\n")));
}

TEST_F(DiagnosticLogsCubitsTest, ACancelledImportKeepsTheAnalysisAndAnotherFailureShows) {
    auto cubit = analyticsCubit();
    nextPick = QStringLiteral("/logs/b.log");
    auto importing = cubit->importExternal();
    scheduler->flush();
    test::await(std::move(importing));
    ASSERT_TRUE(cubit->state().is<LogAnalyticsLoaded>());
    // A copy by value, so the comparison after the cancelled import is with the earlier state and
    // not with the cubit's current one.
    const LogAnalyticsState loaded = cubit->state();

    // Without a picked path there is nothing to parse, so this import can be awaited without
    // moving the scheduler.
    nextPick.reset();
    test::await(cubit->importExternal());
    EXPECT_EQ(cubit->state(), loaded);

    // In contrast to the cancelled import, a real failure replaces the loaded analysis.
    test::await(cubit->loadFromCurrentSessionFile());
    ASSERT_TRUE(cubit->state().is<LogAnalyticsError>());
    EXPECT_TRUE(cubit->state().as<LogAnalyticsError>()->message.startsWith(
        QStringLiteral("Failed to get current session file: ")));
}

TEST_F(DiagnosticLogsCubitsTest, OnlyTheNewestLoadPublishes) {
    // The load started first takes longer: b finishes at 10 ms, a at 50 ms.
    parser->delays.insert(QStringLiteral("/logs/a.log"), 50ms);
    parser->delays.insert(QStringLiteral("/logs/b.log"), 10ms);
    auto cubit = analyticsCubit();
    auto first = cubit->loadFromFile(QStringLiteral("/logs/a.log"));
    auto second = cubit->loadFromFile(QStringLiteral("/logs/b.log"));
    scheduler->advance(10ms);
    test::await(std::move(second));
    scheduler->advance(40ms);
    // The superseded load must still run to its end. Awaiting it before the check gives its late
    // result the chance to overwrite the newer one, which must not happen.
    test::await(std::move(first));
    ASSERT_TRUE(cubit->state().is<LogAnalyticsLoaded>());
    EXPECT_EQ(cubit->state().as<LogAnalyticsLoaded>()->sourceLabel, QStringLiteral("b.log"));
}

TEST_F(DiagnosticLogsCubitsTest, AThrowingAnalysisEndsInTheErrorStateWithItsText) {
    // 1000 entries go to the runner; this one fails every job.
    class ThrowingRunner final : public IsolateRunnerInterface {
    protected:
        // The co_return after the throw is never reached but makes this a coroutine. The exception
        // is then stored in the task and rethrown where it is awaited, as with a job that fails on
        // a worker.
        QCoro::Task<void> runJob(std::function<void()>) override {
            throw TovrinException(QStringLiteral("worker died"));
            co_return;
        }
    };
    // Replaced before either cubit is created, so both receive the failing analysis.
    analyze = std::make_shared<AnalyzeLogEntries>(std::make_shared<ThrowingRunner>(), clock);
    QList<LogEntry> many;
    for (int i = 0; i < 1000; ++i) {
        // The remainder keeps the seconds valid for a thousand entries; repeated timestamps do not
        // matter here.
        many.append(cubitsEntry(i % 60, LogLevel::info, LogCategory::general));
    }
    parser->files.insert(QStringLiteral("/logs/many.log"), many);
    auto cubit = analyticsCubit();
    auto loading = cubit->loadFromFile(QStringLiteral("/logs/many.log"));
    scheduler->flush();
    test::await(std::move(loading));
    // The parser succeeded, so the message is the bare exception text without the prefix used for
    // parse failures.
    EXPECT_EQ(cubit->state(), LogAnalyticsState(LogAnalyticsError{QStringLiteral("worker died")}));

    auto comparison = comparisonCubit();
    auto left = comparison->loadLeft(QStringLiteral("/logs/many.log"));
    scheduler->flush();
    test::await(std::move(left));
    EXPECT_EQ(comparison->state(), SessionComparisonState(SessionComparisonError{QStringLiteral("worker died")}));
}

TEST_F(DiagnosticLogsCubitsTest, ComparisonPublishesOnceTheLeftSideIsThereAndSwaps) {
    auto cubit = comparisonCubit();
    auto right = cubit->loadRight(QStringLiteral("/logs/b.log"));
    scheduler->flush();
    test::await(std::move(right));
    // The right side alone changes no visible state. It is kept, though: loading the left side
    // next leads straight to a comparison.
    EXPECT_TRUE(cubit->state().is<SessionComparisonInitial>());

    auto left = cubit->loadLeft(QStringLiteral("/logs/a.log"));
    scheduler->flush();
    test::await(std::move(left));
    ASSERT_TRUE(cubit->state().is<SessionComparisonLoaded>());
    // Copied out because swapping publishes a new state, and the old values are needed for the
    // comparison below.
    const SessionComparison ab = cubit->state().as<SessionComparisonLoaded>()->comparison;
    EXPECT_EQ(ab.sessionA.sourceLabel, QStringLiteral("a.log"));
    // A: database 2, network 1; B: network 1, sync 3.
    EXPECT_EQ(ab.categoryDeltas.items(),
              (std::vector<std::pair<LogCategory, qint64>>{
                  {LogCategory::database, -2}, {LogCategory::network, 0}, {LogCategory::sync, 3}}));
    EXPECT_EQ(ab.levelDeltas.value(LogLevel::error), -1);
    EXPECT_EQ(ab.warningDelta, 1);
    EXPECT_EQ(ab.totalDelta, 1);
    // B lasts 3 s and A 9 s, so the difference is negative, -6 s.
    EXPECT_EQ(ab.durationDelta, std::chrono::seconds(3) - std::chrono::seconds(9));

    // Both sides are already analysed, so the swapped comparison is there when the call returns,
    // with nothing to await.
    cubit->swapSessions();
    ASSERT_TRUE(cubit->state().is<SessionComparisonLoaded>());
    const SessionComparison ba = cubit->state().as<SessionComparisonLoaded>()->comparison;
    EXPECT_EQ(ba.sessionA.sourceLabel, QStringLiteral("b.log"));
    // The signs flip and the order changes too: b.log is now side A, so its network and sync lead
    // and database comes last.
    EXPECT_EQ(ba.categoryDeltas.items(),
              (std::vector<std::pair<LogCategory, qint64>>{
                  {LogCategory::network, 0}, {LogCategory::sync, -3}, {LogCategory::database, 2}}));
    for (const auto& [level, delta] : ba.levelDeltas.items()) {
        EXPECT_EQ(delta, -ab.levelDeltas.value(level));
    }
    EXPECT_EQ(ba.totalDelta, -ab.totalDelta);
    EXPECT_EQ(ba.warningDelta, -ab.warningDelta);
    EXPECT_DOUBLE_EQ(ba.errorRateDelta, -ab.errorRateDelta);
    EXPECT_EQ(ba.durationDelta, -ab.durationDelta);
}

// With the same analysis on both sides each category and level still has an entry to check, and
// its delta must be exactly 0.
TEST_F(DiagnosticLogsCubitsTest, SelfComparisonIsAllZeros) {
    const LogAnalytics a = analysed(QStringLiteral("/logs/a.log"), QStringLiteral("a.log"));
    const SessionComparison same = CompareLogSessions().call(a, a);
    for (const auto& item : same.categoryDeltas.items()) {
        EXPECT_EQ(item.second, 0);
    }
    for (const auto& item : same.levelDeltas.items()) {
        EXPECT_EQ(item.second, 0);
    }
    EXPECT_EQ(same.totalDelta, 0);
    EXPECT_EQ(same.errorRateDelta, 0.0);
    EXPECT_EQ(same.durationDelta, DateTime::Duration(0));
    EXPECT_EQ(same.warningDelta, 0);
}

TEST_F(DiagnosticLogsCubitsTest, AFailedLoadKeepsTheSlotsAndStaleLoadsAreDropped) {
    auto cubit = comparisonCubit();
    auto left = cubit->loadLeft(QStringLiteral("/logs/a.log"));
    scheduler->flush();
    test::await(std::move(left));
    ASSERT_TRUE(cubit->state().is<SessionComparisonLeftLoaded>());

    // This failure must not discard the left side; the comparison at the end still uses a.log
    // without loading it again.
    auto broken = cubit->loadRight(QStringLiteral("/logs/missing.log"));
    scheduler->flush();
    test::await(std::move(broken));
    ASSERT_TRUE(cubit->state().is<SessionComparisonError>());

    test::await(cubit->loadRightFromCurrentSession());
    EXPECT_EQ(cubit->state(),
              SessionComparisonState(SessionComparisonError{QStringLiteral("diagnosticLogs.noLogsInCurrentSession")}));
    nextPick.reset();
    // A cancelled import leaves the state as it was, here the error from the step before.
    test::await(cubit->importRight());
    EXPECT_TRUE(cubit->state().is<SessionComparisonError>());

    // Two loads of the right side finishing in reverse order: the newer one stays.
    parser->delays.insert(QStringLiteral("/logs/b.log"), 50ms);
    parser->delays.insert(QStringLiteral("/logs/empty.log"), 10ms);
    auto older = cubit->loadRight(QStringLiteral("/logs/b.log"));
    auto newer = cubit->loadRight(QStringLiteral("/logs/empty.log"));
    scheduler->advance(10ms);
    test::await(std::move(newer));
    // At 50 ms in total the older load of b.log finishes. It must not replace the right side that
    // empty.log filled at 10 ms.
    scheduler->advance(40ms);
    test::await(std::move(older));
    ASSERT_TRUE(cubit->state().is<SessionComparisonLoaded>());
    const SessionComparisonLoaded* loaded = cubit->state().as<SessionComparisonLoaded>();
    EXPECT_EQ(loaded->comparison.sessionA.sourceLabel, QStringLiteral("a.log"));
    EXPECT_EQ(loaded->comparison.sessionB.sourceLabel, QStringLiteral("empty.log"));
    // The right side is empty, so database goes from 2 to 0. With b.log there the delta would be
    // the same, which is why the label is checked as well.
    EXPECT_EQ(loaded->comparison.categoryDeltas.value(LogCategory::database), -2);
}

} // namespace
} // namespace tovrin
