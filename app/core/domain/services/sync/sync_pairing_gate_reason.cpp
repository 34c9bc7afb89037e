/*
 * Turns a gate reason into its text, with toString adding the type name in front of what
 * syncPairingGateReasonName returns. The switch has no default label, which lets a compiler warn
 * when an enumerator is added without a case. The strings are separate from the enumerators, so
 * renaming one does not change the text sent.
 */
#include "core/domain/services/sync/sync_pairing_gate_reason.h"

namespace tovrin {

QString syncPairingGateReasonName(SyncPairingGateReason reason) {
    switch (reason) {
    case SyncPairingGateReason::readyMutual:
        return QStringLiteral("readyMutual");
    case SyncPairingGateReason::readySoftGrace:
        return QStringLiteral("readySoftGrace");
    case SyncPairingGateReason::pendingGrace:
        return QStringLiteral("pendingGrace");
    case SyncPairingGateReason::pendingRetention:
        return QStringLiteral("pendingRetention");
    case SyncPairingGateReason::pendingDiscovery:
        return QStringLiteral("pendingDiscovery");
    case SyncPairingGateReason::rejectMissingProject:
        return QStringLiteral("rejectMissingProject");
    case SyncPairingGateReason::rejectOffline:
        return QStringLiteral("rejectOffline");
    case SyncPairingGateReason::rejectNotPinnedPeer:
        return QStringLiteral("rejectNotPinnedPeer");
    case SyncPairingGateReason::rejectMissingLocalDeviceId:
        return QStringLiteral("rejectMissingLocalDeviceId");
    case SyncPairingGateReason::rejectRemotePinnedMismatch:
        return QStringLiteral("rejectRemotePinnedMismatch");
    }
    // Reached by a value outside the enumerators, such as one cast from an integer; its text is
    // then the same as for rejectNotPinnedPeer.
    return QStringLiteral("rejectNotPinnedPeer");
}

QString toString(SyncPairingGateReason reason) {
    return QStringLiteral("SyncPairingGateReason.") + syncPairingGateReasonName(reason);
}

} // namespace tovrin
