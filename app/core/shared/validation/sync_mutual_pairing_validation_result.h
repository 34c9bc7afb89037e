#pragma once

#include "core/domain/services/sync/sync_pairing_gate_reason.h"
#include "core/util/json.h"

namespace tovrin {

// The server-side pairing gate's answer to an incoming sync request.
struct SyncMutualPairingValidationResult {
    bool allowed = false;
    // Refused for now, but pairing is still being confirmed: the connection is kept.
    bool pairingPending = false;
    SyncPairingGateReason reason = SyncPairingGateReason::rejectNotPinnedPeer;
    // Describes the decision, for the logs and the refusal message.
    Json logData = Json::object();

    bool operator==(const SyncMutualPairingValidationResult&) const = default;
};

} // namespace tovrin
