#pragma once

#include "core/domain/services/sync/sync_pairing_gate_reason.h"
#include "core/util/date_time.h"
#include "features/changelog_sync/domain/entities/sync_failure_code.h"
#include "features/changelog_sync/domain/entities/sync_phase.h"
#include "features/changelog_sync/domain/entities/sync_progress.h"

#include <QString>

#include <chrono>
#include <optional>
#include <variant>

namespace tovrin {

// "notPaired", …
QString syncFailureReasonName(SyncFailureReason reason);

// No sync running; `newCount` changes wait to be exchanged with the paired peer.
struct SyncIdle {
    qint64 newCount = 0;
    bool hasMutualPairing = false;
    std::optional<DateTime> peerLastChangeAt;
    bool baselineKnown = true;
    std::optional<DateTime> lastSyncedAt;
    bool isPairingPending = false;
    bool operator==(const SyncIdle&) const = default;
};

// A run is going on: started here or by the automatic trigger, or received data being applied.
struct SyncInProgress {
    SyncProgress progress;
    bool operator==(const SyncInProgress&) const = default;
};

// A peer has started a session against this device's server.
struct SyncReceiving {
    std::optional<QString> peerId;
    bool operator==(const SyncReceiving&) const = default;
};

// A sync ended well; shown for a few seconds.
struct SyncCompleted {
    qint64 syncedCount = 0;
    std::chrono::milliseconds duration{0};
    bool filesPending = false;
    bool operator==(const SyncCompleted&) const = default;
};

// A run ended in a failure of no known reason, or was aborted as stalled.
struct SyncFailed {
    QString error;
    SyncProgress progress;
    bool operator==(const SyncFailed&) const = default;
};

// A run or a start attempt failed for a known reason. `sequence` tells two otherwise equal failures of the
// pre-flight apart, so that each is published.
struct SyncFailure {
    SyncFailureReason reason = SyncFailureReason::unknown;
    std::optional<QString> message;
    std::optional<SyncPhase> phase;
    std::optional<qint64> sequence;
    bool operator==(const SyncFailure&) const = default;
};

// A failed user-started run will be tried again after `delay`.
struct SyncRetrying {
    static constexpr int kMaxAttempts = 4;
    int attempt = 1;
    int maxAttempts = kMaxAttempts;
    std::chrono::milliseconds delay{0};
    SyncFailureReason reason = SyncFailureReason::unknown;
    std::optional<QString> error;
    std::optional<SyncPhase> phase;
    bool operator==(const SyncRetrying&) const = default;
};

// The published sync status of the open project: one of the kinds above. Two states are equal when they are
// of one kind with equal fields.
using SyncState =
    std::variant<SyncIdle, SyncInProgress, SyncReceiving, SyncCompleted, SyncFailed, SyncFailure, SyncRetrying>;

// "SyncIdle", "SyncInProgress", …
QString syncStateName(const SyncState& state);
// The kind and its chief fields, for the state holder's observer and the logs.
QString toString(const SyncState& state);

// The initial state, and the fallback of the idle transition.
inline SyncState defaultSyncIdleState() {
    return SyncIdle{};
}

// The reason shown for a run's failure code; none for access denied or no code.
std::optional<SyncFailureReason> syncFailureReasonFor(std::optional<SyncFailureCode> code);

// What the user is told when the pairing gate holds a sync back.
struct SyncGateFeedback {
    QString message;
    SyncFailureReason reason = SyncFailureReason::unknown;
};
SyncGateFeedback syncGateFeedbackFor(SyncPairingGateReason reason);

} // namespace tovrin
