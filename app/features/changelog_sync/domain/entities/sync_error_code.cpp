/*
 * Translates sync error codes into a name, a retry flag, a text key and a coarser failure code.
 * The first three come from one constexpr table indexed by the enumerator's numeric value, while
 * the failure code is chosen by a switch. The table order is therefore tied to the enum
 * declaration, and a new code needs its row at the same position.
 */
#include "features/changelog_sync/domain/entities/sync_error_code.h"

#include "features/changelog_sync/domain/entities/sync_failure_code.h"

#include <array>

namespace tovrin {

namespace {

struct SyncErrorCodeRow {
    SyncErrorCode code;
    const char* name;
    bool retryable;
    // Codes may share a key: transferFailed, protocolError and cancelled all use
    // "syncErrorGeneral".
    const char* textKey;
};

// One line per code, in the enumeration's order.
constexpr std::array<SyncErrorCodeRow, 12> kSyncErrorCodes = {{
    {SyncErrorCode::connectionLost, "connectionLost", true, "syncErrorConnectionLost"},
    {SyncErrorCode::timeout, "timeout", true, "syncErrorTimeout"},
    {SyncErrorCode::ackNotReceived, "ackNotReceived", true, "syncErrorTransferInterrupted"},
    {SyncErrorCode::transferFailed, "transferFailed", true, "syncErrorGeneral"},
    {SyncErrorCode::peerBusy, "peerBusy", true, "syncErrorPeerBusy"},
    {SyncErrorCode::schemaMismatch, "schemaMismatch", false, "syncErrorSchemaMismatch"},
    {SyncErrorCode::accessDenied, "accessDenied", false, "syncErrorAccessDenied"},
    {SyncErrorCode::protocolError, "protocolError", false, "syncErrorGeneral"},
    {SyncErrorCode::cancelled, "cancelled", false, "syncErrorGeneral"},
    {SyncErrorCode::eligibilityTimeout, "eligibilityTimeout", false, "syncFailureEligibilityTimeout"},
    {SyncErrorCode::notPaired, "notPaired", false, "syncFailureNotPaired"},
    {SyncErrorCode::networkError, "networkError", true, "syncFailureNetworkError"},
}};

// Uses the enum value as the index with no range check: connectionLost is 0 and networkError is
// 11, the last of the 12 rows. An enumerator inserted without a row in the same place would make
// the later codes read their neighbour's row.
const SyncErrorCodeRow& syncErrorRow(SyncErrorCode code) {
    return kSyncErrorCodes[static_cast<std::size_t>(code)];
}

} // namespace

bool syncErrorIsRetryable(SyncErrorCode code) {
    return syncErrorRow(code).retryable;
}

QString syncErrorCodeName(SyncErrorCode code) {
    return QString::fromLatin1(syncErrorRow(code).name);
}

QString syncErrorCodeToString(SyncErrorCode code) {
    return QStringLiteral("SyncErrorCode.") + syncErrorCodeName(code);
}

QString syncErrorUserTextKey(SyncErrorCode code) {
    return QString::fromLatin1(syncErrorRow(code).textKey);
}

std::optional<SyncFailureCode> syncFailureCodeFor(SyncErrorCode code) {
    switch (code) {
    case SyncErrorCode::accessDenied:
        return SyncFailureCode::accessDenied;
    case SyncErrorCode::eligibilityTimeout:
        return SyncFailureCode::eligibilityTimeout;
    case SyncErrorCode::notPaired:
        return SyncFailureCode::notPaired;
    // Three codes that logs keep apart become one failure code here. Being retryable is not the
    // criterion: peerBusy and ackNotReceived are retryable too, yet end in the default branch.
    case SyncErrorCode::connectionLost:
    case SyncErrorCode::timeout:
    case SyncErrorCode::networkError:
        return SyncFailureCode::networkError;
    // Also catches codes added later, so a new one gives nothing until it has a case above.
    default:
        return std::nullopt;
    }
}

QString syncFailureCodeName(SyncFailureCode code) {
    switch (code) {
    case SyncFailureCode::accessDenied:
        return QStringLiteral("accessDenied");
    case SyncFailureCode::eligibilityTimeout:
        return QStringLiteral("eligibilityTimeout");
    case SyncFailureCode::networkError:
        return QStringLiteral("networkError");
    case SyncFailureCode::notPaired:
        return QStringLiteral("notPaired");
    case SyncFailureCode::peerOffline:
        return QStringLiteral("peerOffline");
    case SyncFailureCode::noSharedProject:
        return QStringLiteral("noSharedProject");
    case SyncFailureCode::unknown:
        return QStringLiteral("unknown");
    }
    // Reached only for a value that matches no enumerator. Leaving default out of the switch lets
    // compilers warn when an enumerator has no case.
    return QStringLiteral("unknown");
}

} // namespace tovrin
