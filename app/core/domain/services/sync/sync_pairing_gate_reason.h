#pragma once

#include <QString>

namespace tovrin {

// Why the server-side pairing gate let a sync request in, held it, or refused it. The order is the
// index order the sync scheduling code relies on; a value's name is the text sent with a refusal.
enum class SyncPairingGateReason {
    readyMutual,
    readySoftGrace,
    pendingGrace,
    pendingRetention,
    pendingDiscovery,
    rejectMissingProject,
    rejectOffline,
    rejectNotPinnedPeer,
    rejectMissingLocalDeviceId,
    rejectRemotePinnedMismatch,
};

// The reason's name ("readyMutual"), as logs and refusals carry it.
QString syncPairingGateReasonName(SyncPairingGateReason reason);
// "SyncPairingGateReason.<name>".
QString toString(SyncPairingGateReason reason);

} // namespace tovrin
