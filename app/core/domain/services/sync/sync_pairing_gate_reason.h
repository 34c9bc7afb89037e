#pragma once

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

} // namespace tovrin
