/*
 * Decides whether an inbound message or an mDNS loss may change what is known about a peer, and
 * applies the change when it may. An inbound contact of a tracked peer goes through the sender
 * check and then refreshes that peer; one of an untracked device has its address probed and then
 * enters the list as a synthetic announcement through the merge. A loss follows the opposite path,
 * ending in probation and the removal hook. The coroutines share the peer table with the rest of
 * the registry, so after each wait they test the alive flag first and look the peer up again.
 */
#include "features/lan_discovery/data/services/peer_contact_and_loss.h"

#include "core/domain/services/runtime/clock.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/services/peer_announcement_merge.h"
#include "features/lan_discovery/data/services/peer_network_quality_handler.h"
#include "features/lan_discovery/data/services/peer_probation.h"
#include "features/lan_discovery/data/services/peer_table.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"

namespace tovrin {

namespace {

// The first thing wrong with an inbound contact, or none.
std::optional<QString> contactProblem(const QString& id, const QString& address, std::optional<int> port,
                                      const std::optional<QStringList>& projectIds) {
    // Absent project ids count as no problem, whereas a present list is checked like the other
    // inputs.
    return peer_bounds::firstProblem(
        {peer_bounds::problemWithId(id, QStringLiteral("device id")),
         peer_bounds::problemWithAddress(address, QStringLiteral("address")), peer_bounds::problemWithPort(port),
         projectIds ? peer_bounds::problemWithIds(*projectIds, QStringLiteral("project ids")) : std::nullopt});
}

} // namespace

// The input guard is built from the member m_log, not the parameter, which has been moved from by
// then. This relies on m_log being declared before m_inputGuard.
PeerContactAndLoss::PeerContactAndLoss(PeerTable& peers, PeerNetworkQualityHandler& reachability,
                                       PeerProbation& probation, PeerAnnouncementMerge& merge,
                                       std::shared_ptr<MdnsSaturationState> saturationState, RegistryHooks hooks,
                                       std::shared_ptr<Clock> clock, std::shared_ptr<CategorizedLogger> log)
    : m_peers(peers), m_reachability(reachability), m_probation(probation), m_merge(merge),
      m_saturationState(std::move(saturationState)), m_hooks(std::move(hooks)), m_clock(std::move(clock)),
      m_log(std::move(log)), m_inputGuard(m_log) {}

// Suspended tasks hold their own reference to this flag, so it can still be read after the object
// is gone. Clearing it makes them return before they touch a member.
PeerContactAndLoss::~PeerContactAndLoss() {
    *m_alive = false;
}

DateTime PeerContactAndLoss::now() const {
    return m_clock->now();
}

QCoro::Task<void> PeerContactAndLoss::notePeerContact(DeviceId id, std::optional<QString> deviceName, QString address,
                                                      std::optional<int> port, std::optional<QString> messageType,
                                                      std::optional<QStringList> projectIds, bool signatureVerified) {
    // Copied before the first wait, because reading m_alive through a destroyed object would
    // already be too late.
    auto alive = m_alive;
    const QString peerId = id.value();
    // This one normalized form is validated, probed, stored and used as the key of the pending
    // set, so it must not be mixed with the raw address.
    const QString plain = peer_bounds::plainAddress(address.trimmed());
    if (m_inputGuard.rejects(QStringLiteral("notePeerContact"), contactProblem(peerId, plain, port, projectIds))) {
        co_return;
    }

    if (const Peer* stored = m_peers.find(peerId)) {
        // A message naming a tracked peer proves nothing unless it came from where that peer is known to be.
        auto check = acceptSender(*stored, SenderEvidence{plain, signatureVerified}, QStringLiteral("notePeerContact"));
        // From here on the stored pointer must not be used: the table may have changed during the
        // wait. The calls below go by id instead.
        const bool accepted = co_await std::move(check);
        if (!*alive || !accepted) {
            co_return;
        }
        m_reachability.noteInboundActivity(peerId);
        m_probation.clear(peerId);
        touchLastSeen(peerId);
        co_return;
    }

    // An untracked device: only a verified signature is proof of life before its address has answered.
    if (signatureVerified) {
        // An unsigned contact gets the same two calls further down, but only after its probe has
        // been answered.
        m_reachability.noteInboundActivity(peerId);
        m_probation.clear(peerId);
    }
    const Json type = jsonOrNull(messageType);
    // Without a port there is nothing to probe, so even a signed contact is not listed. What its
    // signature did just above still stands.
    if (!port) {
        m_log->i(QStringLiteral("Inbound contact from an untracked peer without a port — not admitting"),
                 Json{{"peerId", peerId}, {"ipAddress", plain}, {"messageType", type}});
        co_return;
    }

    // Anyone on the LAN can name any device id: list the device only once its address answers with it.
    // One probe per address at a time, and only a few at all: contacts cost this device nothing more.
    if (m_pendingAdmissions.contains(plain) ||
        m_inputGuard.rejects(
            QStringLiteral("notePeerContact"),
            m_pendingAdmissions.size() >= kMaxPendingAdmissions
                ? std::optional<QString>(
                      QStringLiteral("more than %1 untracked contacts being probed").arg(kMaxPendingAdmissions))
                : std::nullopt)) {
        // A repeat from an address already being probed ends here without reaching the guard.
        // Otherwise the limit decides: with 15 probes pending a new address passes, with 16 it is
        // rejected.
        co_return;
    }
    // No wait lies between the check above and this insert, so two contacts from one address
    // cannot both start a probe.
    m_pendingAdmissions.insert(plain);
    auto probe = m_reachability.probeAddress(plain, *port, peerId);
    const bool answered = co_await std::move(probe);
    if (!*alive) {
        co_return;
    }
    // Freed whether or not the probe was answered; otherwise a silent address would hold one of
    // the 16 places and could never be tried again.
    m_pendingAdmissions.remove(plain);
    if (!answered) {
        m_log->i(QStringLiteral("Inbound contact from an untracked peer did not answer a probe — not admitting"),
                 Json{{"peerId", peerId}, {"ipAddress", plain}, {"port", *port}, {"messageType", type}});
        co_return;
    }
    if (m_peers.contains(peerId)) {
        // An announcement brought the device in while its address was being probed.
        co_return;
    }
    m_reachability.noteInboundActivity(peerId);
    m_probation.clear(peerId);
    m_log->i(QStringLiteral("Admitting peer from inbound WebSocket contact"),
             Json{{"peerId", peerId}, {"ipAddress", plain}, {"port", *port}, {"messageType", type}});

    // Built only from what the contact gave and the probe confirmed: both candidate lists hold
    // just the address that answered, the name falls back to the device id, and the times come
    // from this device's clock.
    DeviceAnnouncement contact;
    contact.deviceId = peerId;
    contact.userId = QString();
    contact.deviceName = peer_bounds::boundedName(deviceName.value_or(peerId));
    contact.ipAddress = plain;
    contact.candidateIps = {plain};
    contact.txtCandidateIps = {plain};
    contact.port = *port;
    contact.projectIds = projectIds.value_or(QStringList());
    contact.schemaVer = 2;
    contact.receivedAt = nowUtc();
    contact.announcedAt = contact.receivedAt;
    contact.ttl = DeviceAnnouncement::kTtlSeconds;
    contact.source = AnnouncementSource::inboundWs;
    m_merge.apply(std::move(contact));
    // The address answered with the device's id: evidence of where it is.
    m_reachability.noteConfirmedAddress(peerId, plain);
}

QCoro::Task<void> PeerContactAndLoss::handlePeerLostViaMdns(DeviceId id) {
    auto alive = m_alive;
    const QString peerId = id.value();
    const Peer* stored = m_peers.find(peerId);
    // A syncing peer is kept without a probe.
    if (!stored || stored->status == PeerStatus::syncing) {
        co_return;
    }
    // A copy, since the table entry may be replaced or removed while the probe runs and the name
    // is still logged afterwards.
    const Peer peer = *stored;
    // Without a saturation state this check is skipped and the probe alone decides.
    if (m_saturationState && m_saturationState->isStalledOrSettling()) {
        m_log->i(QStringLiteral("mDNS lost ignored — stack is stalled, the loss is ours not the peer's"),
                 Json{{"peerId", peerId}, {"peerName", peer.peerName}});
        co_return;
    }

    auto probe = m_reachability.verifyReachable(peer);
    const bool answered = co_await std::move(probe);
    if (!*alive) {
        co_return;
    }
    if (answered) {
        m_log->i(QStringLiteral("Peer lost via mDNS but answered a probe — keeping (ghost lost)"),
                 Json{{"peerId", peerId}, {"peerName", peer.peerName}});
        co_return;
    }
    // The probe took time: the peer may have gone already, or started a sync that must not lose it.
    const Peer* current = m_peers.find(peerId);
    if (!current || current->status == PeerStatus::syncing) {
        co_return;
    }
    m_log->i(QStringLiteral("Peer left the network (mDNS lost, probe silent) — removing"),
             Json{{"peerId", peerId}, {"peerName", current->peerName}, {"status", toString(current->status)}});
    // The current pointer is last read in the log call above, because the removal below takes its
    // entry out of the table.
    m_probation.arm(peerId, now());
    m_hooks.removePeer(peerId, QStringLiteral("mdns-lost-probe-silent"));
}

void PeerContactAndLoss::markPeerAddressVerified(DeviceId id, QString address) {
    const QString plain = peer_bounds::plainAddress(address.trimmed());
    if (m_inputGuard.rejects(QStringLiteral("markPeerAddressVerified"),
                             peer_bounds::problemWithAddress(plain, QStringLiteral("address")))) {
        return;
    }
    m_reachability.markAddressVerified(id.value(), plain, true);
}

// Only an offline peer changes status here; a syncing one, for example, keeps its own and just
// gets a new lastSeen. An unknown id is ignored.
void PeerContactAndLoss::touchLastSeen(const QString& id) {
    const Peer* stored = m_peers.find(id);
    // A peer under an unreachable verdict has to prove itself by a probe or a fresh announcement.
    if (!stored || stored->probeUnreachable) {
        return;
    }
    const bool promoted = stored->status == PeerStatus::offline;
    const PeerStatus status = promoted ? PeerStatus::online : stored->status;
    // Status and promotion are worked out beforehand, so nothing reads the stored pointer once its
    // entry has been replaced.
    m_peers.put(stored->copyWith({.status = status, .lastSeen = nowUtc()}));
    if (promoted) {
        m_log->i(QStringLiteral("Peer promoted offline → online (mDNS signal)"),
                 Json{{"peerId", id}, {"status", toString(status)}});
        // Listeners are told only of a promotion; a mere lastSeen refresh does not trigger this
        // hook.
        m_hooks.notifyChanged();
    }
}

// A match makes the address worth a probe and is no proof by itself. The verified address counts
// regardless of time, while the other two tests share one reading of the clock.
bool PeerContactAndLoss::claimsAddress(const Peer& peer, const QString& address) const {
    const DateTime current = nowUtc();
    return peer.dialIps(current).contains(address) || peer.isTxtDeclared(address, current) ||
           (peer.verifiedIpAddress && *peer.verifiedIpAddress == address);
}

// Peer and sender are taken by value so that they survive the wait. Evidence is tried from
// cheapest to dearest: signature, confirmed address, then a probe.
QCoro::Task<bool> PeerContactAndLoss::acceptSender(Peer peer, SenderEvidence sender, QString operation) {
    auto alive = m_alive;
    if (sender.signatureVerified) {
        co_return true;
    }
    const QString id = peer.id.value();
    const QString address = sender.address ? peer_bounds::plainAddress(sender.address->trimmed()) : QString();
    // Tells rejectSender that a probe has just failed, so that it does not start another.
    bool checked = false;
    if (!address.isEmpty()) {
        if (m_reachability.isConfirmedAddress(id, address)) {
            co_return true;
        }
        // What a peer declares is a claim: the address becomes evidence once it answers with the peer's id.
        const DateTime current = now();
        const auto last = m_lastSenderCheck.constFind(id);
        if (claimsAddress(peer, address) &&
            (last == m_lastSenderCheck.cend() ||
             current.difference(*last) >= std::chrono::seconds(kRejectedSenderWindowSeconds))) {
            // Recorded before the wait, so a second message arriving meanwhile cannot start
            // another sender probe. The window is spent whatever the outcome: after a check at 0
            // s, a declared address is not probed at 59 s but is at 60 s.
            m_lastSenderCheck.insert(id, current);
            checked = true;
            auto probe = m_reachability.confirmAddress(id, address);
            const bool confirmed = co_await std::move(probe);
            if (!*alive) {
                // The object is gone, so even the rejection must be skipped, as it uses members.
                co_return false;
            }
            if (confirmed) {
                co_return true;
            }
        }
    }
    rejectSender(peer, sender, operation, !checked);
    co_return false;
}

void PeerContactAndLoss::rejectSender(const Peer& peer, const SenderEvidence& sender, const QString& operation,
                                      bool probePeer) {
    const QString id = peer.id.value();
    const DateTime current = now();
    const auto last = m_lastRejectedSender.constFind(id);
    if (last != m_lastRejectedSender.cend() &&
        current.difference(*last) < std::chrono::seconds(kRejectedSenderWindowSeconds)) {
        return;
    }
    // Suppressed rejections do not extend the window: after one logged at 0 s, those at 20 s and
    // 50 s are silent and one at 60 s is logged again. The window also starts when probePeer is
    // false, which holds back the peer probe of later rejections in it.
    m_lastRejectedSender.insert(id, current);
    m_log->d(QStringLiteral("Message about a tracked peer from an address it is not known at — ignored"),
             Json{{"peerId", id},
                  {"operation", operation},
                  {"senderAddress", sender.address.value_or(QString())},
                  {"knownAddresses", peer.dialIps(nowUtc()).join(QLatin1Char('|'))}});
    // Runs detached: the message is already refused, and the result cannot change that.
    if (probePeer) {
        // The peer may have moved: one probe of its known addresses settles what it is now.
        detach(m_reachability.measureQualityForPeer(peer), QStringLiteral("peer sender check probe"));
    }
}

// Should the peer be listed again, its next message is checked without waiting out an old window.
// Pending admissions are keyed by address and are cleared by their own task.
void PeerContactAndLoss::forgetPeer(const QString& id) {
    m_lastRejectedSender.remove(id);
    m_lastSenderCheck.remove(id);
}

} // namespace tovrin
