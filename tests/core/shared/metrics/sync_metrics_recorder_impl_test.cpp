/*
 * Feeds counters and durations to a metrics recorder and compares the JSON text of what snapshot()
 * returns. Because text is compared and not parsed values, the order of the keys and the way
 * numbers are written are part of the check. GoogleTest builds the fixture anew for each test, so
 * no counts or samples carry over, and the time in a snapshot comes from a fake clock that the
 * test sets.
 */
#include "core/shared/metrics/sync_metrics_recorder_impl.h"
#include "core/util/json.h"
#include "support/fake_wall_clock.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

class SyncMetricsRecorderImplTest : public ::testing::Test {
protected:
    QString countersText() const { return toJsonText(recorder.snapshot()["counters"]); }
    // The key is looked up as it stands in the snapshot, so a tagged duration needs its braces and
    // tags written out here.
    QString durationText(const QString& key) const {
        return toJsonText(recorder.snapshot()["durations"][key.toStdString()]);
    }

    // Declared before the recorder, whose initialiser uses it; members are built in this order.
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>();
    SyncMetricsRecorderImpl recorder{clock};
};

TEST_F(SyncMetricsRecorderImplTest, TagsAreWrittenSortedSoTheirOrderDoesNotMatter) {
    recorder.incr(QStringLiteral("x"), 1,
                  {{QStringLiteral("b"), QStringLiteral("2")}, {QStringLiteral("a"), QStringLiteral("1")}});
    recorder.incr(QStringLiteral("x"), 1,
                  {{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("b"), QStringLiteral("2")}});
    EXPECT_EQ(countersText(), QStringLiteral(R"({"x{a=1,b=2}":2})"));
}

TEST_F(SyncMetricsRecorderImplTest, CountersAddTheirDeltasAndKeepTheOrderOfFirstUse) {
    const QString name = QStringLiteral("sync.failures");
    // The four calls for x add 1 + 1 + 1 + 5 = 8. It stays in first place although it is also the
    // last one changed, and the call with an empty tag list lands on the same plain key.
    recorder.incr(QStringLiteral("x"));
    recorder.incr(name, 1, {{QStringLiteral("reason"), QStringLiteral("timeout")}});
    recorder.incr(QStringLiteral("x"));
    recorder.incr(name, 1, {{QStringLiteral("reason"), QStringLiteral("refused")}});
    recorder.incr(QStringLiteral("x"), 1, {});
    recorder.incr(QStringLiteral("x"), 5);
    EXPECT_EQ(countersText(),
              QStringLiteral(R"({"x":8,"sync.failures{reason=timeout}":1,"sync.failures{reason=refused}":1})"));
}

TEST(SyncMetricsRecorderKeyTest, SortsByCharacterCodesOfTheTagNames) {
    EXPECT_EQ(SyncMetricsRecorderImpl::counterKey(QStringLiteral("n"), {}), QStringLiteral("n"));
    // By code, Z (0x5A) comes before i (0x69) and r (0x72), so Zone leads; an order that ignores
    // case would put it last.
    EXPECT_EQ(SyncMetricsRecorderImpl::counterKey(QStringLiteral("net.connect_attempts"),
                                                  {{QStringLiteral("result"), QStringLiteral("ok")},
                                                   {QStringLiteral("ip_rank"), QStringLiteral("0")},
                                                   {QStringLiteral("Zone"), QStringLiteral("lan")}}),
              QStringLiteral("net.connect_attempts{Zone=lan,ip_rank=0,result=ok}"));
}

TEST_F(SyncMetricsRecorderImplTest, OneSampleIsItsOwnStatistics) {
    // The average is a floating-point number and prints as 40.0, while the other values stay
    // integers.
    recorder.recordDuration(QStringLiteral("sync.duration_ms"), 40);
    EXPECT_EQ(durationText(QStringLiteral("sync.duration_ms")),
              QStringLiteral(R"({"count":1,"last":40,"min":40,"max":40,"avg_ms":40.0,"p95_ms":40})"));
}

TEST_F(SyncMetricsRecorderImplTest, CountMinMaxAndAverageCoverTheRunWhileP95UsesTheLastHundred) {
    // The sum of 1 to 150 is 11325, and 11325 / 150 = 75.5. The last hundred samples are 51 to
    // 150, where sorted index 94 holds 51 + 94 = 145.
    for (qint64 ms = 1; ms <= 150; ++ms) {
        recorder.recordDuration(QStringLiteral("sync.mutex.hold_ms"), ms);
    }
    EXPECT_EQ(durationText(QStringLiteral("sync.mutex.hold_ms")),
              QStringLiteral(R"({"count":150,"last":150,"min":1,"max":150,"avg_ms":75.5,"p95_ms":145})"));
}

TEST_F(SyncMetricsRecorderImplTest, P95TakesTheSortedSampleAtTheRoundedIndex) {
    // Samples n..1 recorded in descending order, so the sample at sorted index i is i + 1.
    const struct {
        // The expected values fit the index 0.95 * (n - 1), rounded: 20 samples give 18.05, so
        // index 18 and value 19; 11 samples give 9.5, which goes up to index 10 and value 11.
        qint64 samples;
        qint64 p95;
    } cases[] = {{1, 1}, {10, 10}, {11, 11}, {20, 19}, {100, 95}};
    for (const auto& c : cases) {
        // Each case has its own key, or the samples of earlier cases would count too.
        const QString key = QStringLiteral("k%1").arg(c.samples);
        for (qint64 ms = c.samples; ms >= 1; --ms) {
            recorder.recordDuration(key, ms);
        }
        EXPECT_EQ(recorder.snapshot()["durations"][key.toStdString()]["p95_ms"], c.p95) << c.samples << " samples";
    }
}

TEST_F(SyncMetricsRecorderImplTest, TheSnapshotHoldsCountersDurationsAndTheUtcTimeInThatOrder) {
    clock->set(DateTime::utc(2026, 3, 5, 9, 41, 7, 254));
    EXPECT_EQ(toJsonText(recorder.snapshot()),
              QStringLiteral(R"({"counters":{},"durations":{},"capturedAt":"2026-03-05T09:41:07.254Z"})"));

    // A duration takes its tags already written into the name, while incr() builds the same form
    // from a tag list.
    const QString migration = QStringLiteral("db.migration.duration_ms{from=3,to=4}");
    recorder.recordDuration(migration, 12);
    recorder.incr(QStringLiteral("db.migration.attempts"), 1,
                  {{QStringLiteral("from"), QStringLiteral("3")}, {QStringLiteral("to"), QStringLiteral("4")}});
    EXPECT_EQ(toJsonText(recorder.snapshot()),
              QStringLiteral(R"({"counters":{"db.migration.attempts{from=3,to=4}":1},)"
                             R"("durations":{"db.migration.duration_ms{from=3,to=4}":)"
                             R"({"count":1,"last":12,"min":12,"max":12,"avg_ms":12.0,"p95_ms":12}},)"
                             R"("capturedAt":"2026-03-05T09:41:07.254Z"})"));
}

} // namespace
} // namespace tovrin
