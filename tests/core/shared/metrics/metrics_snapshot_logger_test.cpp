/*
 * Checks that a dump turns the recorder's current metrics into a single info entry, with the
 * caller's reason ahead of the snapshot. A recorder without counters or durations produces no
 * entry.
 */
#include "core/shared/metrics/metrics_snapshot_logger.h"
#include "core/shared/metrics/sync_metrics_recorder_impl.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

class MetricsSnapshotLoggerTest : public ::testing::Test {
protected:
    test::LogCapture capture;
    // Must stay below capture, whose clock it takes. That shared clock is also what makes
    // capturedAt predictable in the expected text.
    SyncMetricsRecorderImpl recorder{capture.clock()};
};

TEST_F(MetricsSnapshotLoggerTest, ADumpBeforeAnyMetricLogsNothing) {
    MetricsSnapshotLogger::dump(recorder, QStringLiteral("sync_completed"));
    EXPECT_TRUE(capture.entries().isEmpty());
}

// A label becomes part of the counter's key, as in `{reason=busy}`, and so does not clash with the
// dump's own top-level reason.
TEST_F(MetricsSnapshotLoggerTest, LogsTheReasonFirstAndThenTheSnapshot) {
    recorder.incr(QStringLiteral("sync.auto_trigger.failures"), 1,
                  {{QStringLiteral("reason"), QStringLiteral("busy")}});
    // With one sample of 300, last, min, max and p95 are all 300; the average is written as a
    // decimal, 300.0.
    recorder.recordDuration(QStringLiteral("sync.duration_ms"), 300);
    MetricsSnapshotLogger::dump(recorder, QStringLiteral("sync_failed"));

    ASSERT_EQ(capture.entries().size(), 1);
    const LogEntry& entry = capture.entries().first();
    EXPECT_EQ(entry.level, LogLevel::info);
    EXPECT_EQ(entry.category, LogCategory::general);
    EXPECT_EQ(entry.tag, QStringLiteral("SyncMetrics"));
    EXPECT_EQ(entry.message, QStringLiteral("Transport metrics snapshot"));
    EXPECT_EQ(toJsonText(entry.data.value()),
              QStringLiteral(R"({"reason":"sync_failed","counters":{"sync.auto_trigger.failures{reason=busy}":1},)"
                             R"("durations":{"sync.duration_ms":)"
                             R"({"count":1,"last":300,"min":300,"max":300,"avg_ms":300.0,"p95_ms":300}},)"
                             R"("capturedAt":"2026-03-05T09:41:07.000Z"})"));
}

// No counter is recorded here, so a single duration has to be enough to produce the entry.
TEST_F(MetricsSnapshotLoggerTest, DurationsAloneAreWorthADump) {
    recorder.recordDuration(QStringLiteral("sync.mutex.hold_ms"), 5);
    MetricsSnapshotLogger::dump(recorder, QStringLiteral("sync_completed"));
    EXPECT_EQ(capture.messages(), QStringList({QStringLiteral("Transport metrics snapshot")}));
}

} // namespace
} // namespace tovrin
