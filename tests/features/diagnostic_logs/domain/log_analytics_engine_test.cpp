/*
 * Checks how a list of log entries becomes an analytics result, mostly at the exact limits where a
 * rule starts or stops applying. Small helpers build entries as offsets from a fixed base time and
 * run the computation directly; a table then pairs each input with the checks on its result.
 * Further tests cover the truncation, bucket length and timeline rules, and the use case that
 * wraps the computation. That use case hands large inputs to a runner, so inline runners stand in
 * for a worker and its result is compared with the direct call.
 */
#include "features/diagnostic_logs/domain/services/compute_log_analytics.h"
#include "features/diagnostic_logs/domain/services/log_issue_helpers.h"
#include "features/diagnostic_logs/domain/services/log_timeline_helpers.h"
#include "features/diagnostic_logs/domain/usecases/analyze_log_entries.h"
#include "support/event_loop_helpers.h"
#include "support/fake_wall_clock.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Entry times are offsets from this one instant, so expected starts and ends can be written as
// base plus offset.
const DateTime kEngineTestBase = DateTime::local(2026, 5, 4, 10, 0, 0);

// The offset may be negative, which places an entry before the base time. The defaults give a
// healthy entry: info level, general category, message "m", and no stack trace, tag or session id
// set here.
LogEntry engineEntry(DateTime::Duration at, LogLevel level = LogLevel::info,
                     LogCategory category = LogCategory::general, QString message = QStringLiteral("m")) {
    LogEntry e;
    e.timestamp = kEngineTestBase.add(at);
    e.level = level;
    e.category = category;
    e.message = std::move(message);
    return e;
}

// Calls the computation directly, without the use case and its runner. The fixed label "test"
// matters where a result is compared as a whole, since the other side must then be given the same
// label.
LogAnalytics engineAnalyse(const QList<LogEntry>& entries) {
    return computeLogAnalytics(AnalysisInput::fromEntries(entries, QStringLiteral("test")));
}

// Returns the first issue with exactly this title, or null if there is none. The pointer refers
// into the analytics passed in, so it must not outlive that object.
const LogIssue* engineIssue(const LogAnalytics& analytics, const QString& title) {
    for (const LogIssue& issue : analytics.issues) {
        if (issue.title == title) {
            return &issue;
        }
    }
    return nullptr;
}

bool engineHasIssue(const LogAnalytics& analytics, const QString& title) {
    return engineIssue(analytics, title) != nullptr;
}

// Joins the issues found into one line for the failure output, so a failing case shows what the
// analysis reported instead.
QString engineIssueTitles(const LogAnalytics& analytics) {
    QStringList titles;
    for (const LogIssue& issue : analytics.issues) {
        titles << issue.title + QStringLiteral(": ") + issue.description;
    }
    return titles.join(QStringLiteral(" | "));
}

// Builds one error per offset, in the order given. Each has a stack trace, which keeps "Silent
// Failures" out of cases about other rules.
QList<LogEntry> engineErrorsAt(std::initializer_list<DateTime::Duration> times) {
    QList<LogEntry> entries;
    for (const auto at : times) {
        // The list size before the append numbers the message, giving "failure 0", "failure 1" and
        // so on. Distinct texts keep these errors from counting as repeats of one message.
        LogEntry e =
            engineEntry(at, LogLevel::error, LogCategory::general, QStringLiteral("failure %1").arg(entries.size()));
        e.stackTrace = QStringLiteral("#0 main");
        entries.append(e);
    }
    return entries;
}

// One table row: a label for the failure output, a function that builds the input and a function
// that checks the result. The check must return void because the ASSERT macros leave it with a
// plain return; this ends that check but not the loop over the cases.
struct EngineCase {
    const char* name;
    std::function<QList<LogEntry>()> entries;
    std::function<void(const LogAnalytics&)> check;
};

TEST(LogAnalyticsEngineTest, EdgeCases) {
    const std::vector<EngineCase> cases = {
        {"one error without stack trace", [] { return QList<LogEntry>{engineEntry(0s, LogLevel::error)}; },
         [](const LogAnalytics& a) {
             // One untraced error breaks two rules at once: 1 of 1 is a 100 % error rate, and 1 of
             // 1 errors has no stack trace. The critical issue is expected ahead of the other.
             ASSERT_EQ(a.issues.size(), 2);
             EXPECT_EQ(a.issues[0].severity, IssueSeverity::critical);
             EXPECT_EQ(a.issues[0].title, QStringLiteral("High Error Rate"));
             EXPECT_EQ(a.issues[0].description, QStringLiteral("Error rate is 100.0% (1 errors out of 1 logs)."));
             EXPECT_EQ(a.issues[1].title, QStringLiteral("Silent Failures"));
             EXPECT_EQ(a.issues[1].description,
                       QStringLiteral("1 error(s) (100%) have no stack trace attached. Consider adding stack traces "
                                      "for better debugging."));
             // The two issues together cost 30 points of the 100 that an empty log gets.
             EXPECT_EQ(a.healthScore, 70);
             EXPECT_EQ(a.timeline.size(), 1);
             EXPECT_TRUE(a.errorBursts.isEmpty());
             EXPECT_EQ(a.silentErrors, 1);
         }},
        {"10.0 % errors is elevated",
         [] {
             // One error and nine info entries make exactly 10.0 %, which still counts as elevated
             // and not as high. All ten share one category, yet no dominance issue is expected at
             // that size.
             QList<LogEntry> e = engineErrorsAt({0s});
             for (int i = 1; i < 10; ++i) {
                 e.append(engineEntry(std::chrono::seconds(i)));
             }
             return e;
         },
         [](const LogAnalytics& a) {
             ASSERT_EQ(a.issues.size(), 1);
             EXPECT_EQ(a.issues[0].title, QStringLiteral("Elevated Error Rate"));
             EXPECT_EQ(a.issues[0].severity, IssueSeverity::warning);
             EXPECT_EQ(a.issues[0].description, QStringLiteral("Error rate is 10.0% (1 errors out of 10 logs)."));
         }},
        {"5.0 % errors is no issue",
         [] {
             // One error in 20 entries is exactly 5.0 %, and the rate has to be above that to be
             // reported. The healthy entries rotate through three categories so that none of them
             // dominates and the issue list can be empty.
             QList<LogEntry> e = engineErrorsAt({0s});
             for (int i = 1; i < 20; ++i) {
                 e.append(engineEntry(std::chrono::seconds(i), LogLevel::info, LogCategory(i % 3)));
             }
             return e;
         },
         [](const LogAnalytics& a) { EXPECT_TRUE(a.issues.isEmpty()); }},
        {"7 of 11 in one category dominate",
         [] {
             QList<LogEntry> e;
             for (int i = 0; i < 11; ++i) {
                 // Seven of eleven is 63.6 %, shown rounded as 64 %. Eleven entries are one more
                 // than in the next case, where even a full 100 % share is not reported.
                 e.append(engineEntry(std::chrono::seconds(i), LogLevel::info,
                                      i < 7 ? LogCategory::database : LogCategory::network));
             }
             return e;
         },
         [](const LogAnalytics& a) {
             ASSERT_EQ(a.issues.size(), 1);
             EXPECT_EQ(a.issues[0].severity, IssueSeverity::info);
             EXPECT_EQ(a.issues[0].description,
                       QStringLiteral("Database generates 64% of all logs. This may indicate excessive logging in "
                                      "that module."));
             // A single info issue leaves the score at 95, so even the mildest finding here is not
             // free.
             EXPECT_EQ(a.healthScore, 95);
         }},
        {"10 of 10 in one category do not",
         [] {
             QList<LogEntry> e;
             for (int i = 0; i < 10; ++i) {
                 e.append(engineEntry(std::chrono::seconds(i), LogLevel::info, LogCategory::database));
             }
             return e;
         },
         [](const LogAnalytics& a) { EXPECT_TRUE(a.issues.isEmpty()); }},
        {"buckets 0, 0, 0, 4 errors give one spike",
         [] {
             // The span of 210 s gives one-minute buckets, and the errors from 180 s on all fall
             // into the fourth. The average is 4 / 4 = 1 error per bucket, and 4 exceeds three
             // times that.
             QList<LogEntry> e{engineEntry(0s), engineEntry(60s), engineEntry(120s)};
             e += engineErrorsAt({180s, 190s, 200s, 210s});
             // Enough healthy entries that the rate itself stays below 5 %.
             for (int i = 0; i < 80; ++i) {
                 // The offsets cycle through 0, 60 and 120 s, so no new bucket appears and the
                 // average stays at 1. With 87 entries in all, four errors are about 4.6 %.
                 e.append(engineEntry(std::chrono::seconds(i % 3 * 60)));
             }
             return e;
         },
         [](const LogAnalytics& a) {
             ASSERT_EQ(a.timeline.size(), 4);
             ASSERT_TRUE(engineHasIssue(a, QStringLiteral("Error Spike Detected")));
             EXPECT_EQ(a.issues[0].description,
                       QStringLiteral("1 time window(s) with error count exceeding 3\u00d7 the average rate."));
         }},
        {"three buckets with errors in one give no spike",
         [] {
             // With all errors in one of three buckets, that bucket holds exactly three times the
             // average: 3 errors against an average of 1. The count has to exceed the limit, so no
             // spike is reported.
             QList<LogEntry> e{engineEntry(0s), engineEntry(60s)};
             e += engineErrorsAt({120s, 130s, 140s});
             for (int i = 0; i < 80; ++i) {
                 e.append(engineEntry(std::chrono::seconds(i % 2 * 60)));
             }
             return e;
         },
         [](const LogAnalytics& a) {
             ASSERT_EQ(a.timeline.size(), 3);
             EXPECT_FALSE(engineHasIssue(a, QStringLiteral("Error Spike Detected")));
         }},
        {"0 / 1 / 2.9 s is one chain",
         [] {
             // The gaps are 1.0 s and 1.9 s, both under 2 s, although the first and last errors
             // lie 2.9 s apart. The limit therefore applies between neighbouring errors and not to
             // the whole chain.
             QList<LogEntry> e = engineErrorsAt({0ms, 1000ms, 2900ms});
             for (int i = 0; i < 100; ++i) {
                 // A hundred healthy entries ten minutes later bring the error rate down to 3 of
                 // 103, about 2.9 %. They fill two more buckets, so three errors in the first are
                 // not a spike either, and the chain can be expected at index 0.
                 e.append(engineEntry(std::chrono::seconds(600 + i)));
             }
             return e;
         },
         [](const LogAnalytics& a) {
             ASSERT_TRUE(engineHasIssue(a, QStringLiteral("Error Chains")));
             EXPECT_EQ(a.issues[0].description,
                       QStringLiteral("1 cascading error sequence(s) detected (3+ errors within 2 seconds). This "
                                      "often indicates a single root cause triggering multiple failures."));
         }},
        {"0 / 1 / 3.0 s is no chain",
         [] {
             // The second gap is exactly 2.0 s, which already breaks the chain. The two errors
             // that remain together are fewer than the three a chain needs.
             QList<LogEntry> e = engineErrorsAt({0ms, 1000ms, 3000ms});
             for (int i = 0; i < 100; ++i) {
                 e.append(engineEntry(std::chrono::seconds(600 + i)));
             }
             return e;
         },
         [](const LogAnalytics& a) { EXPECT_FALSE(engineHasIssue(a, QStringLiteral("Error Chains"))); }},
        {"an error 30 s after the opening one is outside the burst window",
         [] {
             // The window is measured from the error that opens it and excludes its far end. The
             // errors at 0, 10 and 20 s form the burst; the one at 30 s is left alone and is too
             // few for a second burst.
             QList<LogEntry> e = engineErrorsAt({0s, 10s, 20s, 30s});
             e.append(engineEntry(3600s));
             return e;
         },
         [](const LogAnalytics& a) {
             ASSERT_EQ(a.errorBursts.size(), 1);
             EXPECT_EQ(a.errorBursts[0].errorCount, 3);
             EXPECT_EQ(a.errorBursts[0].end, kEngineTestBase.add(20s));
         }},
        {"three errors at one instant are a burst at 6.0 per minute",
         [] {
             return engineErrorsAt({0s, 0s, 0s});
         },
         [](const LogAnalytics& a) {
             ASSERT_EQ(a.errorBursts.size(), 1);
             // Start and end coincide, so the rate cannot come from dividing by the time between
             // them. The expected 6.0 equals three errors in half a minute.
             EXPECT_EQ(a.errorBursts[0], (ErrorBurst{kEngineTestBase, kEngineTestBase, 3, 6.0}));
         }},
        {"empty tags and missing session ids are skipped",
         [] {
             QList<LogEntry> e{engineEntry(0s), engineEntry(1s), engineEntry(2s)};
             // One entry has its tag set to an empty string and another has no tag set at all;
             // neither may appear among the top tags. The first entry also has no session id, so
             // the result has to take the next one found, "s-1", and not the later "s-2".
             e[0].tag = QString();
             e[1].tag = QStringLiteral("Sync");
             e[1].sessionId = QStringLiteral("s-1");
             e[2].sessionId = QStringLiteral("s-2");
             return e;
         },
         [](const LogAnalytics& a) {
             EXPECT_EQ(a.topTags, (QList<TagCount>{{1, QStringLiteral("Sync")}}));
             EXPECT_EQ(a.sessionId, QStringLiteral("s-1"));
         }},
        {"equal highest counts: the first category is the busiest",
         [] {
             // Both categories occur twice. In list order database reaches two first, yet network
             // is expected because it appears first. The last entry is the earliest in time, so
             // the start time must be the minimum and not the time of the first list element.
             return QList<LogEntry>{engineEntry(0s, LogLevel::info, LogCategory::network),
                                    engineEntry(1s, LogLevel::info, LogCategory::database),
                                    engineEntry(2s, LogLevel::info, LogCategory::database),
                                    engineEntry(-1s, LogLevel::info, LogCategory::network)};
         },
         [](const LogAnalytics& a) {
             EXPECT_EQ(a.busiestCategory(), LogCategory::network);
             EXPECT_EQ(a.startTime, kEngineTestBase.subtract(1s));
         }},
        {"repeated errors name the first, shortened",
         [] {
             // 61 characters is one more than the issue text keeps, so the description must end in
             // an ellipsis after 60.
             const QString text(61, QLatin1Char('x'));
             QList<LogEntry> e;
             for (int i = 0; i < 5; ++i) {
                 LogEntry entry =
                     engineEntry(std::chrono::minutes(i * 10), LogLevel::error, LogCategory::general, text);
                 entry.stackTrace = QStringLiteral("#0");
                 e.append(entry);
             }
             for (int i = 0; i < 100; ++i) {
                 // Each healthy entry has its own message, so the error text is the one repeated
                 // message. They also bring the error rate to 5 of 105, about 4.8 %, and rotate
                 // through four categories so that none dominates.
                 e.append(engineEntry(std::chrono::minutes(i), LogLevel::info, LogCategory(i % 4), QString::number(i)));
             }
             return e;
         },
         [](const LogAnalytics& a) {
             const LogIssue* issue = engineIssue(a, QStringLiteral("Repeated Errors"));
             ASSERT_TRUE(issue);
             const QString shortened = QString(60, QLatin1Char('x')) + QChar(0x2026);
             EXPECT_EQ(issue->description, QStringLiteral("1 error message(s) appear 5+ times. Top: \"") + shortened +
                                               QStringLiteral("\" (\u00d75)."));
             ASSERT_EQ(a.repeatedMessages.size(), 1);
             EXPECT_EQ(a.repeatedMessages[0].count, 5);
         }},
    };
    for (const EngineCase& c : cases) {
        // Both traces are attached to a failure inside the check: the case label and the issues
        // the analysis actually produced.
        SCOPED_TRACE(c.name);
        const LogAnalytics analytics = engineAnalyse(c.entries());
        SCOPED_TRACE(engineIssueTitles(analytics).toStdString());
        c.check(analytics);
    }
}

TEST(LogAnalyticsEngineTest, EmptyInputGivesTheEmptyResultAtTheClocksTime) {
    auto clock = std::make_shared<test::FakeWallClock>();
    struct NeverRunner final : IsolateRunnerInterface {
        // Runs the job inline, so awaiting the result needs no worker thread. The co_return makes
        // the function a coroutine and so lets it return a task.
        QCoro::Task<void> runJob(std::function<void()> job) override {
            job();
            co_return;
        }
    };
    AnalyzeLogEntries analyze(std::make_shared<NeverRunner>(), clock);
    const LogAnalytics result = test::await(analyze.call({}, QStringLiteral("none")));
    EXPECT_EQ(result.healthScore, 100);
    EXPECT_EQ(result.totalEntries, 0);
    EXPECT_TRUE(result.issues.isEmpty());
    // With no entries there is no first or last timestamp, so both ends take the time of the
    // injected clock. Rate and busiest category must also cope with zero entries: 0.0 without a
    // division by zero, and no category at all.
    EXPECT_EQ(result.startTime, clock->now());
    EXPECT_EQ(result.endTime, clock->now());
    EXPECT_EQ(result.sourceLabel, QStringLiteral("none"));
    EXPECT_EQ(result.errorRate(), 0.0);
    EXPECT_FALSE(result.busiestCategory());
}

TEST(LogAnalyticsEngineTest, TruncateMessageKeepsSixtyCharacters) {
    EXPECT_EQ(truncateMessage(QString(60, QLatin1Char('a'))), QString(60, QLatin1Char('a')));
    // The ellipsis is added after the 60 kept characters, so a shortened text is 61 characters
    // long.
    EXPECT_EQ(truncateMessage(QString(61, QLatin1Char('a'))), QString(60, QLatin1Char('a')) + QChar(0x2026));
}

TEST(LogAnalyticsEngineTest, BucketLengthFollowsTheSpan) {
    const struct {
        DateTime::Duration span;
        DateTime::Duration length;
    } table[] = {{0s, 1min},  {59min + 59s, 1min}, {60min, 5min}, {6h - 1s, 5min},
                 {6h, 30min}, {24h - 1us, 30min},  {24h, 1h},     {1000h, 1h}};
    for (const auto& row : table) {
        EXPECT_EQ(computeBucketDuration(kEngineTestBase, kEngineTestBase.add(row.span)), row.length)
            << row.span.count();
    }
}

// 1970 next to 2038: two buckets, no walk over the hours between.
TEST(LogAnalyticsEngineTest, TimelineSkipsEmptyPeriodsByIndex) {
    LogEntry early;
    early.timestamp = DateTime::utc(1970, 1, 1, 0, 0, 30);
    early.level = LogLevel::warning;
    LogEntry late = early;
    late.timestamp = DateTime::utc(2038, 1, 19, 3, 14, 7);
    late.level = LogLevel::error;
    // The later entry is passed first, so the timeline has to be ordered by time and not by input
    // order.
    const LogAnalytics a = engineAnalyse({late, early});
    ASSERT_EQ(a.timeline.size(), 2);
    EXPECT_EQ(a.timeline[0].start, early.timestamp);
    EXPECT_TRUE(a.timeline[0].start.isUtc());
    // Whole hours after the first entry.
    const qint64 hoursBetween =
        (late.timestamp.microsecondsSinceEpoch() - early.timestamp.microsecondsSinceEpoch()) / 3'600'000'000LL;
    EXPECT_EQ(a.timeline[1].start, early.timestamp.add(std::chrono::hours(hoursBetween)));
    EXPECT_EQ(a.timeline[1].levelCounts.value(LogLevel::error), 1);
    EXPECT_EQ(a.timeline[0].levelCounts.value(LogLevel::warning), 1);
}

TEST(LogAnalyticsEngineTest, CountsHotspotsAndUniqueMessages) {
    QList<LogEntry> e{engineEntry(0s, LogLevel::warning, LogCategory::network, QStringLiteral("a")),
                      engineEntry(1s, LogLevel::error, LogCategory::database, QStringLiteral("a")),
                      engineEntry(2s, LogLevel::error, LogCategory::network, QStringLiteral("b")),
                      engineEntry(3s, LogLevel::info, LogCategory::sync, QStringLiteral("B"))};
    e[1].stackTrace = QStringLiteral("#0");
    const LogAnalytics a = engineAnalyse(e);
    // Messages are compared with case: "a", "b" and "B" are three, and the second "a" adds
    // nothing.
    EXPECT_EQ(a.uniqueMessages, 3);
    // Of the two errors, the database one was given a stack trace above, so the network one alone
    // is silent.
    EXPECT_EQ(a.silentErrors, 1);
    ASSERT_EQ(a.errorHotspots.size(), 2);
    EXPECT_EQ(a.errorHotspots[0].category, LogCategory::network);
    EXPECT_EQ(a.errorHotspots[0].errors, 1);
    EXPECT_EQ(a.errorHotspots[0].warnings, 1);
    // The share is taken of errors and warnings together: network has two of the three and
    // database one. The info entry in sync counts towards neither and makes no hotspot.
    EXPECT_DOUBLE_EQ(a.errorHotspots[0].percentage, 200.0 / 3.0);
    EXPECT_EQ(a.errorHotspots[1].category, LogCategory::database);
    EXPECT_EQ(a.errorHotspots[1].warnings, 0);
    EXPECT_DOUBLE_EQ(a.errorHotspots[1].percentage, 100.0 / 3.0);
    EXPECT_EQ(a.levelCounts.items().front().first, LogLevel::warning);
    EXPECT_EQ(a.errorRate(), 50.0);
}

// A runner that records where each analysis ran.
class EngineRecordingRunner final : public IsolateRunnerInterface {
public:
    // Counts the jobs handed over, which shows whether the use case computed the result itself or
    // passed it to the runner.
    int jobs = 0;

protected:
    QCoro::Task<void> runJob(std::function<void()> job) override {
        ++jobs;
        job();
        co_return;
    }
};

TEST(LogAnalyticsEngineTest, ThousandEntriesGoToTheWorkerWithTheSameResult) {
    // The two sizes lie on either side of the limit: 999 entries are analysed without the runner,
    // 1000 go to it as one job.
    for (const int count : {999, 1000}) {
        SCOPED_TRACE(count);
        QList<LogEntry> entries;
        for (int i = 0; i < count; ++i) {
            entries.append(engineEntry(std::chrono::seconds(i), i % 17 == 0 ? LogLevel::error : LogLevel::info,
                                       LogCategory(i % 5), QStringLiteral("m%1").arg(i % 40)));
        }
        // A second list to compare with afterwards. QList detaches on write, so a change made to
        // the entries during the analysis would not reach it.
        const QList<LogEntry> before = entries;
        auto runner = std::make_shared<EngineRecordingRunner>();
        AnalyzeLogEntries analyze(runner, std::make_shared<test::FakeWallClock>());
        const LogAnalytics result = test::await(analyze.call(entries, QStringLiteral("test")));
        EXPECT_EQ(runner->jobs, count >= 1000 ? 1 : 0);
        // The whole result is compared, label included, so the way through the runner must not
        // change a single field.
        EXPECT_EQ(result, engineAnalyse(entries));
        EXPECT_EQ(entries, before);
        EXPECT_EQ(result.totalEntries, count);
    }
}

} // namespace
} // namespace tovrin
