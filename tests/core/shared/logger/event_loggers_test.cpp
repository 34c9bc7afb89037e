/*
 * Pins the exact entry that each event logger call writes: level, category, message text and the
 * JSON data. The calls are listed as table rows and go through one parameterised test, which
 * starts a capture, raises the event and compares the single entry it finds. The data is compared
 * as text, so renaming a key, moving it or writing a number differently fails a row. A last test
 * checks the throughput and progress figures on their own, including the inputs that would
 * otherwise divide by zero.
 */
#include "core/shared/logger/database_state_logger.h"
#include "core/shared/logger/enhanced_sync_logger.h"
#include "core/shared/logger/network_traffic_logger.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <functional>

namespace tovrin {
namespace {

// One row of the tables below: a call to make and the entry it has to produce.
struct EventCase {
    const char* label;
    // Held as a function because the rows are built before any test runs; the call must wait until
    // a capture is in place to receive it.
    std::function<void()> raise;
    LogLevel level;
    LogCategory category;
    const char* message;
    // The complete JSON text, with keys in the order they are written and absent values spelled
    // out as null.
    const char* data;
};

// googletest finds this through the argument's namespace and prints the label when a row fails.
// Without it the struct would be shown as raw bytes.
void PrintTo(const EventCase& c, std::ostream* os) {
    *os << c.label;
}

class EventLoggerTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventLoggerTest, WritesOneEntryWithTheFixedMessageAndDataKeys) {
    const EventCase& c = GetParam();
    // Has to exist before the event is raised, or the entry would not land in it.
    test::LogCapture capture;
    c.raise();

    // Stops the test on a wrong count, so first() below is not called on an empty list.
    ASSERT_EQ(capture.entries().size(), 1);
    const LogEntry& entry = capture.entries().first();
    EXPECT_EQ(entry.level, c.level);
    EXPECT_EQ(entry.category, c.category);
    EXPECT_EQ(entry.tag, std::nullopt);
    EXPECT_EQ(entry.message, QString::fromUtf8(c.message));
    // An entry without data makes value() throw, which fails the row. Comparing text rather than
    // parsed JSON also tells 16.0 from 16.
    EXPECT_EQ(toJsonText(entry.data.value()), QString::fromUtf8(c.data));
}

// Has static storage, so the lambdas in the rows can use it without capturing it.
const QString kEventPeer = QStringLiteral("01HQPEER");

// Derived figures in these rows: 3 of 8 items is 37.5 percent, written without a percent sign;
// 1048576 bytes in 500 ms is 8 megabits in half a second, so 16.0; 3145728 bytes in 2000 ms is 24
// megabits in two seconds, so 12.0. Arguments a row leaves out appear with their defaults, such as
// the peer "inbound", attempt number 1 and retry count 0. The labels become part of the test
// names, so they must be unique within the suite and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sync, EventLoggerTest,
    ::testing::Values(
        EventCase{
            "handshakeStart", [] { EnhancedSyncLogger::logHandshakeStart(kEventPeer, QStringLiteral("LAN")); },
            LogLevel::info, LogCategory::sync, "Sync handshake started with 01HQPEER",
            R"({"peerId":"01HQPEER","protocol":"websocket","connectionType":"LAN","event":"sync_handshake_started"})"},
        EventCase{"handshakeComplete",
                  [] { EnhancedSyncLogger::logHandshakeComplete(kEventPeer, 42, QStringLiteral("v7"), 120, 95); },
                  LogLevel::info, LogCategory::sync, "Sync handshake complete with 01HQPEER (RTT: 42ms)",
                  R"({"peerId":"01HQPEER","roundTripTimeMs":42,"protocolVersion":"v7","serverChangelogCount":120,)"
                  R"("clientChangelogCount":95,"event":"sync_handshake_complete"})"},
        EventCase{"handshakeErrorWithoutCode",
                  [] { EnhancedSyncLogger::logHandshakeError(QStringLiteral("schema too old"), kEventPeer); },
                  LogLevel::error, LogCategory::sync, "Sync handshake failed with 01HQPEER: schema too old",
                  R"({"peerId":"01HQPEER","error":"schema too old","errorCode":null,"attemptNumber":1,)"
                  R"("event":"sync_handshake_error"})"},
        EventCase{"phaseChange", [] { EnhancedSyncLogger::logPhaseChange(QStringLiteral("applying"), 3, 8, 5000); },
                  LogLevel::info, LogCategory::sync, "Sync phase: applying (3/8)",
                  R"({"phase":"applying","totalItems":8,"processedItems":3,"progress":"37.5",)"
                  R"("estimatedRemainingMs":5000,"event":"sync_phase_changed"})"},
        EventCase{"phaseChangeOfNothingWithoutEstimate",
                  [] { EnhancedSyncLogger::logPhaseChange(QStringLiteral("done"), 0, 0); }, LogLevel::info,
                  LogCategory::sync, "Sync phase: done (0/0)",
                  R"({"phase":"done","totalItems":0,"processedItems":0,"progress":"0.0",)"
                  R"("estimatedRemainingMs":null,"event":"sync_phase_changed"})"},
        EventCase{"fileTransferred",
                  [] { EnhancedSyncLogger::logFileTransferred(QStringLiteral("img-1"), 1048576, 500); },
                  LogLevel::debug, LogCategory::sync, "Sync file transferred: img-1 (1048576 bytes)",
                  R"({"peerId":"inbound","fileId":"img-1","fileSize":1048576,"durationMs":500,"chunksCount":null,)"
                  R"("throughputMbps":16.0,"event":"sync_file_transferred"})"},
        EventCase{"retry", [] { EnhancedSyncLogger::logRetry(2, 4000, kEventPeer, QStringLiteral("timeout")); },
                  LogLevel::warning, LogCategory::sync, "Sync retry attempt #2 with 01HQPEER",
                  R"({"peerId":"01HQPEER","attemptNumber":2,"backoffDelayMs":4000,"reason":"timeout",)"
                  R"("event":"sync_retry"})"},
        EventCase{"syncComplete", [] { EnhancedSyncLogger::logSyncComplete(kEventPeer, 3145728, 2000, 4, 31); },
                  LogLevel::info, LogCategory::sync, "Sync completed with 01HQPEER: 3145728 bytes, 4 files",
                  R"({"peerId":"01HQPEER","totalBytes":3145728,"durationMs":2000,"filesTransferred":4,)"
                  R"("totalChunks":31,"retryCount":0,"throughputMbps":12.0,"event":"sync_complete"})"},
        EventCase{"syncFailed",
                  [] {
                      // The error text comes before the peer in the arguments, but the peer is the
                      // first key in the data. Both are strings, so the compiler would not notice
                      // a swap.
                      EnhancedSyncLogger::logSyncFailed(QStringLiteral("peer went away"), QStringLiteral("unknown"),
                                                        QStringLiteral("connectionLost"), 812);
                  },
                  LogLevel::error, LogCategory::sync, "Sync failed with unknown: peer went away",
                  R"({"peerId":"unknown","error":"peer went away","errorCode":"connectionLost","durationMs":812,)"
                  R"("bytesTransferred":null,"event":"sync_failed"})"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

// Progress carries a percent sign here, unlike in the sync rows: 375 of 1000 bytes gives "37.5%".
// It follows the running total, not the 125 bytes of the one chunk. An empty transmission gives
// "0.0%" and a duration of zero gives a throughput of 0.0. Errors are logged as warnings, while
// the sync failures above are errors.
INSTANTIATE_TEST_SUITE_P(
    Network, EventLoggerTest,
    ::testing::Values(
        EventCase{"transmissionStart",
                  [] {
                      // The destination is passed before the byte count, yet the data lists the
                      // byte count first.
                      NetworkTrafficLogger::logTransmissionStart(QStringLiteral("share-1"),
                                                                 QStringLiteral("192.168.1.20"), 2048);
                  },
                  LogLevel::info, LogCategory::network, "Transmission started",
                  R"({"connectionId":"share-1","expectedBytes":2048,"destination":"192.168.1.20","fileId":null,)"
                  R"("event":"transmission_started"})"},
        EventCase{"chunk", [] { NetworkTrafficLogger::logChunkTransferred(125, 375, 1000); }, LogLevel::debug,
                  LogCategory::network, "Chunk transferred",
                  R"({"connectionId":"sync-batch","bytesTransferred":125,"latencyMs":0,"totalBytesSoFar":375,)"
                  R"("totalExpectedBytes":1000,"progress":"37.5%","event":"transmission_chunk_sent"})"},
        EventCase{"chunkOfAnEmptyTransmission", [] { NetworkTrafficLogger::logChunkTransferred(0, 0, 0); },
                  LogLevel::debug, LogCategory::network, "Chunk transferred",
                  R"({"connectionId":"sync-batch","bytesTransferred":0,"latencyMs":0,"totalBytesSoFar":0,)"
                  R"("totalExpectedBytes":0,"progress":"0.0%","event":"transmission_chunk_sent"})"},
        EventCase{"completeInZeroTime",
                  [] { NetworkTrafficLogger::logTransmissionComplete(QStringLiteral("joiner-receive"), 0, 900); },
                  LogLevel::info, LogCategory::network, "Transmission completed",
                  R"({"connectionId":"joiner-receive","totalBytes":900,"durationMs":0,"throughputMbps":0.0,)"
                  R"("retryCount":0,"packetLoss":0.0,"event":"transmission_complete"})"},
        EventCase{"errorWithCodeAndProgress",
                  [] {
                      // The last argument is the number of bytes moved before the error; the row
                      // without it reports 0, not null, whereas a missing error code does become
                      // null.
                      NetworkTrafficLogger::logTransmissionError(QStringLiteral("joiner-receive"),
                                                                 QStringLiteral("Chunk receive timeout"),
                                                                 QStringLiteral("chunk_timeout"), 17);
                  },
                  LogLevel::warning, LogCategory::network, "Transmission error",
                  R"({"connectionId":"joiner-receive","error":"Chunk receive timeout","errorCode":"chunk_timeout",)"
                  R"("attempt":1,"bytesTransferredSoFar":17,"event":"transmission_error"})"},
        EventCase{"errorWithoutOptionals",
                  [] { NetworkTrafficLogger::logTransmissionError(QStringLiteral("c-9"), QStringLiteral("closed")); },
                  LogLevel::warning, LogCategory::network, "Transmission error",
                  R"({"connectionId":"c-9","error":"closed","errorCode":null,"attempt":1,)"
                  R"("bytesTransferredSoFar":0,"event":"transmission_error"})"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

INSTANTIATE_TEST_SUITE_P(
    DatabaseState, EventLoggerTest,
    ::testing::Values(EventCase{
        "postOperationSnapshot",
        [] {
            // Only the row counts are passed. The operation name and the success flag in the
            // expected text are defaults, and the figures that were not given stay in the data as
            // null.
            DatabaseStateLogger::logPostOperationSnapshot({{QStringLiteral("changelogs"), 42}});
        },
        LogLevel::info, LogCategory::databaseState,
        "Post-operation snapshot for changelog_insert_local_index_retry: success",
        R"({"operationType":"changelog_insert_local_index_retry","success":true,"error":null,)"
        R"("tableRowCounts":{"changelogs":42},"indexStatus":null,"diskUsageMb":null,"durationMs":null,)"
        R"("event":"db_post_operation_snapshot"})"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

// A megabit is 1048576 bits here, so 1048576 bytes in 1000 ms come to exactly 8.0.
TEST(TransferFiguresTest, ThroughputIsZeroWithoutAPositiveDurationAndProgressHasOneDecimal) {
    EXPECT_EQ(NetworkTrafficLogger::throughputMbps(1048576, 1000), 8.0);
    EXPECT_EQ(NetworkTrafficLogger::throughputMbps(1048576, 0), 0.0);
    // A negative duration, as a clock set back could produce, counts like zero instead of giving a
    // negative rate.
    EXPECT_EQ(NetworkTrafficLogger::throughputMbps(1048576, -5), 0.0);
    EXPECT_EQ(NetworkTrafficLogger::progressText(1, 3), QStringLiteral("33.3"));
    // The text is rounded, not cut: 66.666 becomes 66.7.
    EXPECT_EQ(NetworkTrafficLogger::progressText(2, 3), QStringLiteral("66.7"));
    EXPECT_EQ(NetworkTrafficLogger::progressText(8, 8), QStringLiteral("100.0"));
    // A total of zero gives 0.0 whatever was processed, so there is no division by zero.
    EXPECT_EQ(NetworkTrafficLogger::progressText(5, 0), QStringLiteral("0.0"));
}

} // namespace
} // namespace tovrin
