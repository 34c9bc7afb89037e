/*
 * Answers questions about one loaded snapshot by comparing three things: the pin held here, this
 * device's own id and the pin each peer reports. The mutual and busy checks read the peer's pin
 * through remotePinOf, so both follow the active project, and the order and label build on those
 * checks.
 */
#include "features/synced_devices/presentation/state/synced_devices_state.h"

#include <algorithm>

namespace tovrin {

std::optional<QString> SyncedDevicesLoaded::remotePinOf(const Peer& peer) const {
    return activeProjectId ? peer.remotePinnedForProject(*activeProjectId) : peer.remotePinnedDeviceId;
}

// The check for a known local id matters: without it, a peer with no pin would match an unknown
// id, since two empty optionals compare equal.
bool SyncedDevicesLoaded::isMutuallyPaired(const Peer& peer) const {
    return isPaired(peer.id.value()) && localDeviceId && remotePinOf(peer) == localDeviceId;
}

bool SyncedDevicesLoaded::isBusy(const Peer& peer) const {
    if (!localDeviceId) {
        return false;
    }
    const std::optional<QString> remote = remotePinOf(peer);
    return remote && *remote != *localDeviceId;
}

QList<Peer> SyncedDevicesLoaded::sortedPeers() const {
    QList<Peer> sorted = peers;
    // A peer paired here that pins a third device ranks 2, although its label is "Paired(half)".
    // Ranks 1, 2, 0, 1 for A, B, C, D give C, A, D, B.
    const auto rank = [this](const Peer& peer) { return isMutuallyPaired(peer) ? 0 : (isBusy(peer) ? 2 : 1); };
    std::stable_sort(sorted.begin(), sorted.end(), [&rank](const Peer& a, const Peer& b) { return rank(a) < rank(b); });
    return sorted;
}

QString SyncedDevicesLoaded::statusLabel(const Peer& peer) const {
    if (isMutuallyPaired(peer)) {
        return QStringLiteral("Paired");
    }
    if (isPaired(peer.id.value())) {
        return QStringLiteral("Paired(half)");
    }
    return isBusy(peer) ? QStringLiteral("Busy") : QStringLiteral("Found");
}

QString SyncedDevicesState::typeName() const {
    if (isLoaded()) {
        return QStringLiteral("SyncedDevicesLoaded");
    }
    return error() != nullptr ? QStringLiteral("SyncedDevicesError") : QStringLiteral("SyncedDevicesLoading");
}

QString SyncedDevicesState::toString() const {
    if (const SyncedDevicesLoaded* state = loaded()) {
        return QStringLiteral("SyncedDevicesLoaded(peers: %1, paired: %2, pending: %3, autoSync: %4)")
            .arg(state->peers.size())
            .arg(state->pairedDeviceId.value_or(QStringLiteral("-")),
                 state->pendingDeviceId.value_or(QStringLiteral("-")),
                 state->isAutoSyncEnabled ? QStringLiteral("true") : QStringLiteral("false"));
    }
    if (const SyncedDevicesError* failed = error()) {
        return QStringLiteral("SyncedDevicesError(%1)").arg(failed->message);
    }
    return QStringLiteral("SyncedDevicesLoading");
}

} // namespace tovrin
