/*
 * Pins the fixed vocabulary of a sync run: names, text keys, retry flags and failure codes of the
 * error codes, the text form of the exceptions, the copy rule of progress and the wait for a batch
 * acknowledgement. One table drives the error code checks, and the exception test then shows that
 * an exception takes its text and retry flag from the code it carries. The tests share no state
 * and can run in any order.
 */
#include "features/changelog_sync/domain/config/sync_runtime_config.h"
#include "features/changelog_sync/domain/entities/sync_exception.h"
#include "features/changelog_sync/domain/entities/sync_failure_code.h"
#include "features/changelog_sync/domain/entities/sync_progress.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Going back from a failure code to an error code is ambiguous: connectionLost, timeout and
// networkError all map to SyncFailureCode::networkError. Text keys are shared too, so
// syncErrorGeneral does not identify one code.
TEST(SyncErrorCodeTest, EachCodeHasItsFlagKeyAndFailureCode) {
    const struct {
        SyncErrorCode code;
        const char* name;
        bool retryable;
        const char* key;
        // Empty when the code has no failure code. The retry flag does not decide this:
        // ackNotReceived is retryable and has none, accessDenied is not retryable and has one.
        std::optional<SyncFailureCode> failure;
    } rows[] = {
        {SyncErrorCode::connectionLost, "connectionLost", true, "syncErrorConnectionLost",
         SyncFailureCode::networkError},
        {SyncErrorCode::timeout, "timeout", true, "syncErrorTimeout", SyncFailureCode::networkError},
        {SyncErrorCode::ackNotReceived, "ackNotReceived", true, "syncErrorTransferInterrupted", std::nullopt},
        {SyncErrorCode::transferFailed, "transferFailed", true, "syncErrorGeneral", std::nullopt},
        {SyncErrorCode::peerBusy, "peerBusy", true, "syncErrorPeerBusy", std::nullopt},
        {SyncErrorCode::schemaMismatch, "schemaMismatch", false, "syncErrorSchemaMismatch", std::nullopt},
        {SyncErrorCode::accessDenied, "accessDenied", false, "syncErrorAccessDenied", SyncFailureCode::accessDenied},
        {SyncErrorCode::protocolError, "protocolError", false, "syncErrorGeneral", std::nullopt},
        {SyncErrorCode::cancelled, "cancelled", false, "syncErrorGeneral", std::nullopt},
        {SyncErrorCode::eligibilityTimeout, "eligibilityTimeout", false, "syncFailureEligibilityTimeout",
         SyncFailureCode::eligibilityTimeout},
        {SyncErrorCode::notPaired, "notPaired", false, "syncFailureNotPaired", SyncFailureCode::notPaired},
        {SyncErrorCode::networkError, "networkError", true, "syncFailureNetworkError", SyncFailureCode::networkError},
    };
    for (const auto& row : rows) {
        // The expectations do not stop the loop, so the trace is what ties a failed line to its
        // row.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(syncErrorCodeName(row.code), QString::fromLatin1(row.name));
        EXPECT_EQ(syncErrorCodeToString(row.code), QStringLiteral("SyncErrorCode.") + QString::fromLatin1(row.name));
        EXPECT_EQ(syncErrorIsRetryable(row.code), row.retryable);
        EXPECT_EQ(syncErrorUserTextKey(row.code), QString::fromLatin1(row.key));
        EXPECT_EQ(syncFailureCodeFor(row.code), row.failure);
    }
}

TEST(SyncExceptionTest, TextFormAndRetryFlagFollowTheCode) {
    const SyncTransferException transfer(QStringLiteral("stream ended"), SyncErrorCode::transferFailed);
    EXPECT_EQ(transfer.toString(), QStringLiteral("SyncException(transferFailed): stream ended"));
    EXPECT_TRUE(transfer.isRetryable());
    const SyncProtocolException rejected(QStringLiteral("pendingGrace"), SyncErrorCode::accessDenied);
    EXPECT_EQ(rejected.reason(), QStringLiteral("pendingGrace"));
    EXPECT_FALSE(rejected.isRetryable());
    // Read through the base, the code must survive, so that a handler catching SyncException by
    // reference can still branch on it.
    const SyncException& asBase = rejected;
    EXPECT_EQ(asBase.code(), SyncErrorCode::accessDenied);
}

TEST(SyncProgressTest, CopyWithReplacesOnlyWhatIsGivenAndPhasesHaveTheirNames) {
    SyncProgress running;
    running.total = 10;
    running.applied = 4;
    running.phase = SyncPhase::transferring;
    running.startedAt = DateTime::utc(2026, 1, 1);
    running.peerChangelogCount = 12;
    // Members left out of the braces stay unset, and copyWith takes unset as "keep": applied stays
    // 4 and the peer's count 12, while phase and error change.
    const SyncProgress failed =
        running.copyWith({.phase = SyncPhase::failed, .error = QStringLiteral("Sync timed out")});
    EXPECT_EQ(failed.phase, SyncPhase::failed);
    EXPECT_EQ(failed.error, QStringLiteral("Sync timed out"));
    EXPECT_EQ(failed.applied, 4);
    EXPECT_EQ(failed.peerChangelogCount, 12);
    EXPECT_NE(failed, running);
    // With nothing given, the copy equals its source, which also shows that equality compares
    // values.
    EXPECT_EQ(running.copyWith({}), running);
    EXPECT_EQ(syncPhaseToString(SyncPhase::fileTransferring), QStringLiteral("SyncPhase.fileTransferring"));
    EXPECT_EQ(syncPhaseToString(SyncPhase::idle), QStringLiteral("SyncPhase.idle"));
}

TEST(SyncRuntimeConfigTest, TheBatchAcknowledgementWaitIs45Seconds) {
    EXPECT_EQ(SyncRuntimeConfig::instance().batchAckTimeout(), std::chrono::seconds(45));
}

} // namespace
} // namespace tovrin
