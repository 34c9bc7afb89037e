#pragma once

#include "core/shared/logger/app_logger.h"
#include "features/lan_discovery/data/services/peer_announcement_merge.h"
#include "features/lan_discovery/data/services/peer_contact_and_loss.h"
#include "features/lan_discovery/data/services/peer_network_quality_handler.h"
#include "features/lan_discovery/data/services/peer_override_store.h"
#include "features/lan_discovery/data/services/peer_probation.h"
#include "features/lan_discovery/data/services/peer_registry_rig.h"
#include "features/lan_discovery/data/services/peer_table.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin::test {

// The announcement merge and the contacts and losses in virtual time, over a peer table, probation,
// overrides and a reachability handler of their own, without the registry: what they ask of it is
// recorded (and a removal forgets the peer as the registry's does, without its log line).
struct PeerPartsRig : PeerVirtualTimeRig {
    PeerTable peers;
    PeerProbation probation;
    PeerOverrideStore overrides{AppLogger::category(LogCategory::discovery)};
    // What the parts asked of the registry: list changes (by the part that changed it: "merge",
    // "contacts", "reachability"), removals ("id: reason"), room for new peers and unreachable verdicts.
    QStringList changes;
    QStringList removals;
    int roomRequests = 0;
    QStringList verdicts;

    PeerNetworkQualityHandler reachability{quality, peers, reachabilityHooks(), saturation, clock};
    PeerAnnouncementMerge merge{
        peers, reachability, overrides, probation, mergeHooks(), clock, AppLogger::category(LogCategory::discovery)};
    PeerContactAndLoss contacts{peers,      reachability,   probation, merge,
                                saturation, contactHooks(), clock,     AppLogger::category(LogCategory::discovery)};

    // Merges the announcement as the registry's updatePeer does, and lets what it started run.
    void announce(DeviceAnnouncement a) {
        merge.apply(std::move(a));
        scheduler->flush();
    }
    // Forgets the peer and what the parts keep about it, as the registry does when it removes one.
    void forget(const QString& id) {
        peers.remove(id);
        overrides.forget(id);
        merge.forgetPeer(id);
        contacts.forgetPeer(id);
        reachability.forgetPeer(id);
        reachability.clearUnreachableVerdict(id);
    }

    std::optional<Peer> peer(const QString& id) const {
        const Peer* stored = peers.find(id);
        return stored ? std::optional<Peer>(*stored) : std::nullopt;
    }
    QList<Peer> allPeers() const { return peers.values(); }

private:
    PeerNetworkQualityHandler::RegistryHooks reachabilityHooks() {
        PeerNetworkQualityHandler::RegistryHooks hooks;
        hooks.notifyChanged = [this] { changes.append(QStringLiteral("reachability")); };
        hooks.onUnreachableVerdict = [this](const Peer& peer) { verdicts.append(peer.id.value()); };
        hooks.onAllUnreachable = [] {};
        hooks.clearProbation = [this](const QString& id) { probation.clear(id); };
        return hooks;
    }
    PeerAnnouncementMerge::RegistryHooks mergeHooks() {
        PeerAnnouncementMerge::RegistryHooks hooks;
        hooks.notifyChanged = [this] { changes.append(QStringLiteral("merge")); };
        hooks.makeRoomForNewPeer = [this] { ++roomRequests; };
        return hooks;
    }
    PeerContactAndLoss::RegistryHooks contactHooks() {
        PeerContactAndLoss::RegistryHooks hooks;
        hooks.notifyChanged = [this] { changes.append(QStringLiteral("contacts")); };
        hooks.removePeer = [this](const QString& id, const QString& reason) {
            removals.append(id + QStringLiteral(": ") + reason);
            forget(id);
        };
        return hooks;
    }
};

} // namespace tovrin::test
