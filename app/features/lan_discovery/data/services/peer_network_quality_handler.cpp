/*
 * Probes listed peers over the network and turns the results into quality values, a primary
 * address and unreachable verdicts in the shared peer table. A cycle picks peers, probes them in
 * batches, counts failures and only then decides whether the failures may become verdicts;
 * one-shot probes take the same path for a single peer. A hit from either clears the counters, the
 * verdict and the probation. Per-peer counters are keyed by id and live apart from the table, so
 * they have to be dropped separately when a peer is forgotten. Since the table can change during
 * each wait, methods look the peer up again after suspending, and registry work is reached through
 * hooks.
 */
#include "features/lan_discovery/data/services/peer_network_quality_handler.h"

#include "core/domain/services/runtime/clock.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/services/peer_table.h"
#include "features/lan_discovery/domain/network/lan_address_rules.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"
#include "features/lan_discovery/domain/services/network_quality_service.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace tovrin {

namespace {

Json reachabilityIdArray(const QStringList& ids) {
    Json list = Json::array();
    for (const QString& id : ids) {
        list.push_back(id);
    }
    return list;
}

QStringList peerNamesOf(const QList<Peer>& peers) {
    QStringList names;
    for (const Peer& peer : peers) {
        names.append(peer.peerName);
    }
    return names;
}

} // namespace

PeerNetworkQualityHandler::PeerNetworkQualityHandler(std::shared_ptr<NetworkQualityService> qualityService,
                                                     PeerTable& peers, RegistryHooks hooks,
                                                     std::shared_ptr<MdnsSaturationState> saturationState,
                                                     std::shared_ptr<Clock> clock)
    : m_qualityService(std::move(qualityService)), m_peers(peers), m_hooks(std::move(hooks)),
      m_log(AppLogger::category(LogCategory::discovery)), m_saturationState(std::move(saturationState)),
      m_clock(std::move(clock)) {}

// Coroutines copy this shared flag before they first suspend and test it after waiting, so one
// that resumes later returns without touching members.
PeerNetworkQualityHandler::~PeerNetworkQualityHandler() {
    *m_alive = false;
}

DateTime PeerNetworkQualityHandler::nowUtc() const {
    return m_clock->now().toUtc();
}

// Decides and counts in one step, so call it once per peer and cycle. A backoff of 2 skips two
// calls (2 to 1, 1 to 0) and lets the third go on. A stable peer is skipped kStableSkipCycles
// times, then probed once, and its skip count starts over.
bool PeerNetworkQualityHandler::selectForProbe(const QString& id) {
    const int backoff = m_backoff.value(id, 0);
    if (backoff >= 1) {
        m_backoff.insert(id, backoff - 1);
        return false;
    }
    if (m_stableCounts.value(id, 0) < kStableThreshold) {
        m_stableSkips.remove(id);
        return true;
    }
    const int skips = m_stableSkips.value(id, 0) + 1;
    if (skips > kStableSkipCycles) {
        m_stableSkips.remove(id);
        return true;
    }
    m_stableSkips.insert(id, skips);
    return false;
}

QCoro::Task<void> PeerNetworkQualityHandler::refreshNetworkQuality() {
    auto alive = m_alive;
    const QList<Peer> snapshot = m_peers.values();
    if (snapshot.isEmpty()) {
        co_return;
    }

    QList<Peer> selected;
    int inBackoff = 0;
    for (const Peer& peer : snapshot) {
        const QString id = peer.id.value();
        // Read before selectForProbe, which lowers the count: a backoff of 1 would be 0 afterwards
        // and be logged as a stable skip.
        if (m_backoff.value(id, 0) >= 1) {
            ++inBackoff;
        }
        if (selectForProbe(id)) {
            selected.append(peer);
        }
    }

    const auto peerCount = snapshot.size();
    if (selected.isEmpty()) {
        m_log->d(QStringLiteral("No peers probed this cycle"), Json{{"peerCount", peerCount},
                                                                    {"unreachableBackoff", inBackoff},
                                                                    {"stableSkipped", peerCount - inBackoff}});
        co_return;
    }
    m_log->d(QStringLiteral("Refreshing network quality for peers: %1/%2 (%3 stable-skipped)")
                 .arg(selected.size())
                 .arg(peerCount)
                 .arg(peerCount - selected.size()));

    // Batches of a few peers probed at once; the next batch waits for the whole batch before it.
    QStringList failedIds;
    QList<Peer> candidates;
    for (qsizetype start = 0; start < selected.size(); start += kBatchSize) {
        std::vector<QCoro::Task<ProbeOutcome>> batch;
        for (qsizetype i = start; i < std::min<qsizetype>(start + kBatchSize, selected.size()); ++i) {
            // A QCoro task starts running when it is created, so filling the vector is what makes
            // the probes of a batch overlap.
            batch.push_back(measureAndTrackStability(selected.at(i)));
        }
        for (qsizetype i = 0; i < static_cast<qsizetype>(batch.size()); ++i) {
            // Awaited in the order they were started, which is what ties result i to
            // selected.at(start + i) below.
            const ProbeOutcome outcome = co_await std::move(batch[static_cast<size_t>(i)]);
            if (!*alive) {
                co_return;
            }
            if (outcome.failed) {
                failedIds.append(selected.at(start + i).id.value());
            }
            if (outcome.verdictCandidate) {
                candidates.append(*outcome.verdictCandidate);
            }
        }
    }

    const auto probed = selected.size();
    if (!failedIds.isEmpty()) {
        m_log->d(QStringLiteral("Probe cycle: reached %1 of %2").arg(probed - failedIds.size()).arg(probed),
                 Json{{"unreachable", reachabilityIdArray(failedIds)}});
    }
    // Failures below the threshold end here, leaving the suppression count and the withholding
    // state untouched.
    if (candidates.isEmpty()) {
        co_return;
    }

    // When all of several probed peers fail, the cause is more likely on this side. With 3 of 3
    // failed the verdicts are held back, up to kMaxAllFailSuppressions times; 2 of 3 resets that
    // count. A lone failed peer proves nothing either way and takes the normal path.
    if (failedIds.size() == probed && probed > 1) {
        if (m_allFailSuppressions < kMaxAllFailSuppressions) {
            ++m_allFailSuppressions;
            m_log->w(
                QStringLiteral("NetworkQuality: every probed peer failed — treating as a local transition, not as "
                               "departures"),
                Json{{"probedPeers", probed},
                     {"withheldVerdicts", candidates.size()},
                     {"suppression", QStringLiteral("%1/%2").arg(m_allFailSuppressions).arg(kMaxAllFailSuppressions)}});
            if (m_hooks.onAllUnreachable) {
                m_hooks.onAllUnreachable();
            }
            co_return;
        }
        m_log->w(QStringLiteral("NetworkQuality: all peers still unreachable after 2 suppressed cycles — accepting the "
                                "verdicts"),
                 Json{{"probedPeers", probed}});
    } else {
        m_allFailSuppressions = 0;
    }

    // Checked even after the suppressions are used up, so a stall or a recent network switch still
    // holds the verdicts back.
    if (const auto reason = withholdVerdictReason()) {
        m_log->i(QStringLiteral("NetworkQuality: withholding unreachable verdicts"),
                 Json{{"reason", *reason},
                      {"withheldVerdicts", candidates.size()},
                      {"peerNames", reachabilityIdArray(peerNamesOf(candidates))}});
        co_return;
    }
    for (const Peer& candidate : candidates) {
        markUnreachableVerdict(candidate);
    }
}

// Runs one probe and keeps the counts that follow from it. The outcome carries a verdict candidate
// only once trackFailure has reached its threshold; deciding on the verdict is left to the caller,
// which may withhold it.
QCoro::Task<PeerNetworkQualityHandler::ProbeOutcome> PeerNetworkQualityHandler::measureAndTrackStability(Peer peer) {
    auto alive = m_alive;
    const QString id = peer.id.value();
    auto probe = probeAnyCandidate(id);
    const PeerProbe result = co_await std::move(probe);
    if (!*alive || !result.peer) {
        // Gone from the list before its turn came: nothing to count.
        co_return ProbeOutcome{};
    }
    if (!result.hit) {
        // A single failure ends the stable state, so the peer is again considered in each cycle
        // instead of being skipped.
        m_stableCounts.remove(id);
        co_return ProbeOutcome{true, trackFailure(*result.peer)};
    }
    auto success = applySuccessfulProbe(id, *result.hit, true);
    co_await std::move(success);
    co_return ProbeOutcome{};
}

// The common end of a successful probe, whoever asked for it. Callers outside the regular probe
// path pass false for trackStability, so that extra probes do not make a peer look stable sooner.
QCoro::Task<void> PeerNetworkQualityHandler::applySuccessfulProbe(QString id, ProbeHit hit, bool trackStability) {
    auto alive = m_alive;
    noteConfirmedAddress(id, hit.address);
    markAddressVerified(id, hit.address);
    auto smoothing = updateNetworkQuality(DeviceId(id), hit.quality);
    co_await std::move(smoothing);
    if (!*alive) {
        co_return;
    }
    if (trackStability) {
        // Only full quality builds up stability. A weaker hit starts the count over, which keeps a
        // peer on a poor link under regular probing.
        if (hit.quality >= 1.0) {
            m_stableCounts.insert(id, m_stableCounts.value(id, 0) + 1);
        } else {
            m_stableCounts.remove(id);
        }
    }
    // markAddressVerified returns early for an address the peer has not declared, so the failure
    // state is cleared here as well: an answer counts as a sign of life even when the address is
    // not promoted.
    m_failures.remove(id);
    m_backoff.remove(id);
    clearUnreachableVerdict(id);
    markProvenAlive(id);
    refreshLastSeen(id);
}

// The result has three forms: no peer means nothing was probed, a peer without a hit means that no
// address answered, and a peer with a hit names the address and its quality. Callers must tell the
// first two apart, as only the second is a failure.
QCoro::Task<PeerNetworkQualityHandler::PeerProbe>
PeerNetworkQualityHandler::probeAnyCandidate(QString id, bool widenToDialHistory) {
    auto alive = m_alive;
    auto waiting = m_slots->acquire(id);
    const ProbeSlots::Slot slot = co_await std::move(waiting);
    if (!*alive || !slot) {
        co_return PeerProbe{};
    }
    // The peer as it stands now: it may have moved, or gone, while this probe waited for its slot.
    const Peer* stored = m_peers.find(id);
    if (stored == nullptr) {
        co_return PeerProbe{};
    }
    const Peer peer = *stored;
    // A peer already flagged unreachable gets the dialIps list even without being asked to widen,
    // giving it more ways to be found again than connectIps alone.
    const QStringList all = (widenToDialHistory || peer.probeUnreachable) ? peer.dialIps(nowUtc()) : peer.connectIps();
    QStringList addresses;
    for (const QString& address : all) {
        if (!isUndialableRangeIpv4(address)) {
            addresses.append(address);
        }
    }
    // If the filter leaves nothing, the unfiltered list is used, so the peer is still tried rather
    // than counted as failed without a probe.
    if (addresses.isEmpty()) {
        addresses = all;
    }
    // Addresses are tried one after another and the first answer wins. With qualities 0.0, 0.4 and
    // 0.9, the result is the second address with 0.4; the third is not tried, and the first loses
    // its confirmation.
    for (const QString& address : addresses) {
        auto measured = measureSafely(address, peer.port, peer.peerName, id);
        const double quality = co_await std::move(measured);
        if (!*alive) {
            co_return PeerProbe{};
        }
        if (quality > 0) {
            co_return PeerProbe{peer, ProbeHit{address, quality}};
        }
        dropConfirmedAddress(id, address);
    }
    co_return PeerProbe{peer, std::nullopt};
}

QCoro::Task<double> PeerNetworkQualityHandler::measureSafely(QString address, int port, QString peerName,
                                                             QString deviceId) {
    // Has to come before the cast to quint16, where 65536 would wrap to 0. A port out of range
    // gives the same 0.0 as a failed measurement.
    if (port < 1 || port > 65535) {
        co_return 0.0;
    }
    try {
        auto measured = m_qualityService->measurePeerQuality(address, static_cast<quint16>(port), deviceId);
        co_return co_await std::move(measured);
    } catch (const std::exception& error) {
        // A thrown error becomes quality 0.0, so one bad measurement counts as a failure of that
        // address and does not abort the whole batch.
        m_log->d(QStringLiteral("Failed to measure quality %1 (%2): %3")
                     .arg(peerName, address, QString::fromUtf8(error.what())));
    }
    co_return 0.0;
}

// Answers only whether the address responds: it needs no listed peer and changes no counters,
// confirmations or table entries. It still takes the slot for deviceId, like the other probes.
QCoro::Task<bool> PeerNetworkQualityHandler::probeAddress(QString address, int port, QString deviceId) {
    auto alive = m_alive;
    auto waiting = m_slots->acquire(deviceId);
    const ProbeSlots::Slot slot = co_await std::move(waiting);
    if (!*alive || !slot) {
        co_return false;
    }
    auto measured = measureSafely(address, port, address, deviceId);
    const double quality = co_await std::move(measured);
    co_return *alive&& quality > 0;
}

// Tests one address of a listed peer. A failure costs that address its confirmation but is not
// counted against the peer, which may still answer elsewhere; a success is applied like any other
// hit, without stability tracking.
QCoro::Task<bool> PeerNetworkQualityHandler::confirmAddress(QString id, QString address) {
    auto alive = m_alive;
    auto waiting = m_slots->acquire(id);
    ProbeSlots::Slot slot = co_await std::move(waiting);
    if (!*alive || !slot) {
        co_return false;
    }
    const Peer* stored = m_peers.find(id);
    if (stored == nullptr) {
        co_return false;
    }
    const Peer peer = *stored;
    auto measured = measureSafely(address, peer.port, peer.peerName, id);
    const double quality = co_await std::move(measured);
    if (!*alive) {
        co_return false;
    }
    // Measuring is over, so the slot is let go before the success is applied, which notifies the
    // registry through its hooks.
    slot = ProbeSlots::Slot();
    if (quality <= 0) {
        dropConfirmedAddress(id, address);
        co_return false;
    }
    auto success = applySuccessfulProbe(id, ProbeHit{address, quality}, false);
    co_await std::move(success);
    co_return *alive;
}

bool PeerNetworkQualityHandler::isConfirmedAddress(const QString& id, const QString& address) const {
    const auto peer = m_confirmed.constFind(id);
    if (peer == m_confirmed.cend()) {
        return false;
    }
    const auto at = peer->constFind(address);
    // Expired entries may still be stored, so age is checked on reading; an entry exactly
    // kConfirmedAddressLifetime old no longer counts.
    return at != peer->cend() && m_clock->now().toUtc().difference(*at) < kConfirmedAddressLifetime;
}

bool PeerNetworkQualityHandler::hasConfirmedAddress(const QString& id) const {
    const auto peer = m_confirmed.constFind(id);
    if (peer == m_confirmed.cend()) {
        return false;
    }
    const DateTime now = nowUtc();
    return std::any_of(peer->cbegin(), peer->cend(),
                       [&](const DateTime& at) { return now.difference(at) < kConfirmedAddressLifetime; });
}

void PeerNetworkQualityHandler::noteConfirmedAddress(const QString& id, const QString& address) {
    // Only for a listed peer: what is kept here never outgrows the list.
    if (!m_peers.contains(id) || address.isEmpty()) {
        return;
    }
    QHash<QString, DateTime>& addresses = m_confirmed[id];
    addresses.insert(address, nowUtc());
    // Adding one address beyond the limit leaves one too many, and the entry with the earliest
    // confirmation goes.
    while (addresses.size() > kMaxConfirmedAddresses) {
        const auto oldest = std::min_element(addresses.cbegin(), addresses.cend(),
                                             [](const DateTime& a, const DateTime& b) { return a.isBefore(b); });
        addresses.remove(oldest.key());
    }
    // Peers aged out of the list leave their entries here; they go once they outnumber the listed ones.
    if (m_confirmed.size() > 2 * m_peers.size()) {
        m_confirmed.removeIf([this](const QHash<QString, QHash<QString, DateTime>>::iterator entry) {
            return !m_peers.contains(entry.key());
        });
    }
}

void PeerNetworkQualityHandler::dropConfirmedAddress(const QString& id, const QString& address) {
    const auto peer = m_confirmed.find(id);
    if (peer == m_confirmed.end()) {
        return;
    }
    peer->remove(address);
    // Removing the emptied inner map as well means a peer without addresses takes up no entry.
    if (peer->isEmpty()) {
        m_confirmed.erase(peer);
    }
}

// Returns the peer once its failures in a row reach kFailureThreshold, and on each failure after
// that. Reaching the threshold does not reset the count, so after a backoff one more failed probe
// is enough to propose the verdict again. That matters when the earlier proposal was withheld.
std::optional<Peer> PeerNetworkQualityHandler::trackFailure(const Peer& peer) {
    const QString id = peer.id.value();
    const int failures = m_failures.value(id, 0) + 1;
    m_failures.insert(id, failures);
    if (failures < kFailureThreshold) {
        return std::nullopt;
    }
    // One-shot probes ignore the backoff and can fail while it runs; the check keeps them from
    // extending it.
    if (m_backoff.value(id, 0) <= 0) {
        m_backoff.insert(id, kBackoffCycles);
        m_log->i(QStringLiteral("NetworkQuality: peer marked unreachable — entering backoff"),
                 Json{{"peerId", id},
                      {"peerName", peer.peerName},
                      {"peerAddress",
                       peer.connectIps().join(QLatin1Char('|')) + QLatin1Char(':') + QString::number(peer.port)},
                      {"consecutiveFailures", failures},
                      {"skipCycles", kBackoffCycles}});
    }
    return peer;
}

// Not a plain query: it remembers a stall, discards evidence when the stall ends, and forgets a
// switch whose grace is over. Call it only when there are verdicts to decide on.
std::optional<QString> PeerNetworkQualityHandler::withholdVerdictReason() {
    if (m_saturationState && m_saturationState->isStalledOrSettling()) {
        m_blind = true;
        if (m_saturationState->hasNoLocalAddress()) {
            return QStringLiteral("no routable local address — every peer looks unreachable from here, the evidence is "
                                  "about this device");
        }
        return QStringLiteral("mDNS stalled (NSD saturated) — re-admission is impossible, so a removal would be "
                              "irreversible");
    }
    // The first call after a stall clears the failures and withholds once more, because the
    // candidates in hand were counted partly while blind. From then on a peer has to reach the
    // failure threshold from zero.
    if (m_blind) {
        m_blind = false;
        const auto clearedPeers = m_failures.size();
        m_failures.clear();
        m_backoff.clear();
        m_log->i(QStringLiteral("NetworkQuality: mDNS stall lifted — discarding failures gathered while blind, a "
                                "verdict now needs fresh evidence"),
                 Json{{"clearedPeers", clearedPeers}, {"settleSeconds", kStallSettleSeconds}});
        return QStringLiteral("mDNS stall just lifted — evidence gathered while blind was discarded, a verdict needs "
                              "fresh failures");
    }
    if (m_switchTime) {
        // The cast drops fractions, so 9.9 s counts as 9 s, and the grace ends only when a full
        // kSwitchGrace has passed.
        const auto passed = std::chrono::duration_cast<std::chrono::seconds>(m_clock->now().difference(*m_switchTime));
        if (passed < kSwitchGrace) {
            return QStringLiteral("post-switch grace (%1s of %2s)").arg(passed.count()).arg(kSwitchGrace.count());
        }
        m_switchTime.reset();
    }
    return std::nullopt;
}

// Returns the updated peer only if the flag really changed; an unlisted peer and an unchanged flag
// both give none. Callers rely on this to log and notify once per transition. The entry is changed
// by copying it and putting it back.
std::optional<Peer> PeerNetworkQualityHandler::setFlag(const QString& id, bool Peer::*flag, bool value) {
    const Peer* stored = m_peers.find(id);
    if (!stored || (*stored).*flag == value) {
        return std::nullopt;
    }
    Peer next = *stored;
    next.*flag = value;
    m_peers.put(next);
    return next;
}

void PeerNetworkQualityHandler::markUnreachableVerdict(const Peer& peer) {
    const QString id = peer.id.value();
    // The epoch is recorded at the first verdict and kept by repeated ones, so the watermark marks
    // when the peer was first declared unreachable. The current table entry is preferred, since
    // the candidate is a copy made before its probe ended.
    if (!m_unreachableEpochs.contains(id)) {
        const Peer* stored = m_peers.find(id);
        m_unreachableEpochs.insert(id, stored ? stored->announcementEpoch : peer.announcementEpoch);
    }
    const auto flagged = setFlag(id, &Peer::probeUnreachable, true);
    if (!flagged) {
        return;
    }
    m_log->i(QStringLiteral("NetworkQuality: peer unreachable on every advertised address"),
             Json{{"peerId", id}, {"peerName", flagged->peerName}});
    notify();
    if (m_hooks.onUnreachableVerdict) {
        m_hooks.onUnreachableVerdict(*flagged);
    }
}

// The watermark goes even if the flag was not set, so no old epoch outlives a sign of life.
void PeerNetworkQualityHandler::clearUnreachableVerdict(const QString& id) {
    m_unreachableEpochs.remove(id);
    if (!setFlag(id, &Peer::probeUnreachable, false)) {
        return;
    }
    m_log->i(QStringLiteral("NetworkQuality: peer visible again — reachability restored"), Json{{"peerId", id}});
    notify();
}

// Clears both forms of probation. The hook runs whether or not the peer carries the flag, because
// the registry keeps its own record.
void PeerNetworkQualityHandler::markProvenAlive(const QString& id) {
    if (m_hooks.clearProbation) {
        m_hooks.clearProbation(id);
    }
    const auto proven = setFlag(id, &Peer::pendingVerification, false);
    if (!proven) {
        return;
    }
    m_log->i(QStringLiteral("NetworkQuality: peer re-proven alive — leaving probation"),
             Json{{"peerId", id}, {"peerName", proven->peerName}});
    notify();
}

void PeerNetworkQualityHandler::refreshLastSeen(const QString& id) {
    const Peer* stored = m_peers.find(id);
    if (!stored) {
        return;
    }
    Peer seen = *stored;
    seen.lastSeen = nowUtc();
    // Stored without a notification: a newer lastSeen alone does not trigger an emission.
    m_peers.put(seen);
}

void PeerNetworkQualityHandler::notify() {
    if (m_hooks.notifyChanged) {
        m_hooks.notifyChanged();
    }
}

QCoro::Task<void> PeerNetworkQualityHandler::updateNetworkQuality(DeviceId id, double measured) {
    const Peer* stored = m_peers.find(id.value());
    if (!stored) {
        co_return;
    }
    Peer next = *stored;
    // The first measurement is taken as it is; later ones move the value by 30 percent. A quality
    // of 1.0 followed by a measured 0.5 becomes 0.7 * 1.0 + 0.3 * 0.5 = 0.85, so a single poor
    // probe does not make the value jump.
    next.networkQuality = next.networkQuality ? 0.7 * *next.networkQuality + 0.3 * measured : measured;
    m_peers.put(next);
    notify();
}

// Makes an address that answered the primary one. Without identityConfirmed the address must be
// declared by the peer itself; otherwise nothing changes.
void PeerNetworkQualityHandler::markAddressVerified(const QString& id, const QString& address, bool identityConfirmed) {
    const Peer* stored = m_peers.find(id);
    if (!stored) {
        return;
    }
    if (!identityConfirmed && !stored->isTxtDeclared(address, nowUtc())) {
        m_log->d(QStringLiteral("NetworkQuality: promotion skipped — address not TXT-declared by this peer"),
                 Json{{"peerId", id}, {"ip", address}});
        return;
    }
    if (identityConfirmed) {
        // Only for this case, since the probe path has already noted the address before calling
        // here.
        noteConfirmedAddress(id, address);
    }
    m_failures.remove(id);
    m_backoff.remove(id);
    clearUnreachableVerdict(id);
    markProvenAlive(id);

    // Looked up again because the two calls above may have replaced the entry and run hooks,
    // leaving the earlier pointer and its contents out of date.
    stored = m_peers.find(id);
    if (!stored) {
        return;
    }
    Peer next = *stored;
    next.verifiedIpAddress = address;
    next.verifiedIpAt = nowUtc();
    // Already primary: only the verification stamp is renewed, with no notification.
    if (next.ipAddress == address) {
        m_peers.put(next);
        return;
    }
    const QString previousPrimary = next.ipAddress;
    // The verified address moves to the front and the others keep their order: A, B, C with C
    // verified becomes C, A, B.
    QStringList candidates{address};
    for (const QString& other : stored->connectIps()) {
        if (other != address) {
            candidates.append(other);
        }
    }
    next.ipAddress = address;
    next.candidateIpAddresses = candidates;
    m_peers.put(next);
    m_log->i(QStringLiteral("NetworkQuality: verified-alive address promoted to primary"),
             Json{{"peerId", id},
                  {"peerName", next.peerName},
                  {"previousPrimary", previousPrimary},
                  {"verifiedIp", address}});
    notify();
}

// Clears the probe counters only. The unreachable flag, its watermark and the confirmed addresses
// stay.
void PeerNetworkQualityHandler::resetReachability(const QString& id) {
    m_failures.remove(id);
    m_backoff.remove(id);
    m_stableCounts.remove(id);
    m_stableSkips.remove(id);
}

// The unreachable watermark is left in place, so unreachableEpochWatermark can still answer for a
// peer that has been removed.
void PeerNetworkQualityHandler::forgetPeer(const QString& id) {
    resetReachability(id);
    m_confirmed.remove(id);
    m_slots->cancel(id);
}

// Makes all peers eligible in the next cycle. Failure counts are kept, so a peer already at the
// threshold becomes a verdict candidate again on its next failed probe.
void PeerNetworkQualityHandler::resumeProbing() {
    m_backoff.clear();
    m_stableCounts.clear();
    m_stableSkips.clear();
}

void PeerNetworkQualityHandler::noteNetworkSwitch() {
    m_switchTime = m_clock->now();
    m_log->i(QStringLiteral("NetworkQuality: post-switch verdict grace armed"),
             Json{{"graceSeconds", kSwitchGrace.count()}});
}

QCoro::Task<void> PeerNetworkQualityHandler::measureQualityForPeer(Peer peer) {
    auto alive = m_alive;
    const QString id = peer.id.value();
    // One one-shot per peer at a time: a request while one runs asks it to go once more afterwards (the
    // peer may have moved meanwhile); a request while one waits is already served by it.
    if (const auto pending = m_oneShots.find(id); pending != m_oneShots.end()) {
        *pending = true;
        co_return;
    }
    // An entry means a one-shot is running; its value says whether another round was requested
    // meanwhile.
    m_oneShots.insert(id, false);
    bool again = true;
    while (again) {
        auto measured = measureAndTrackStability(peer);
        const ProbeOutcome outcome = co_await std::move(measured);
        if (!*alive) {
            co_return;
        }
        // The repeat passes the same peer object, but only its id matters, as the probe reads the
        // current entry from the table. A peer no longer listed gets no further round.
        again = m_oneShots.value(id, false) && m_peers.contains(id);
        m_oneShots.insert(id, false);
        if (!outcome.verdictCandidate) {
            continue;
        }
        // The same withholding rules as in a full cycle apply, but not the all-failed suppression,
        // which needs several peers to compare.
        if (const auto reason = withholdVerdictReason()) {
            m_log->i(QStringLiteral("NetworkQuality: withholding unreachable verdict (one-shot probe)"),
                     Json{{"reason", *reason}, {"peerName", outcome.verdictCandidate->peerName}});
            continue;
        }
        markUnreachableVerdict(*outcome.verdictCandidate);
    }
    m_oneShots.remove(id);
}

// Probes with the wider dialIps list and reports whether any address answered. A failure is not
// counted, so asking cannot push a peer towards a verdict.
QCoro::Task<bool> PeerNetworkQualityHandler::verifyReachable(Peer peer) {
    auto alive = m_alive;
    auto probe = probeAnyCandidate(peer.id.value(), true);
    const PeerProbe result = co_await std::move(probe);
    if (!*alive || !result.hit) {
        co_return false;
    }
    auto success = applySuccessfulProbe(peer.id.value(), *result.hit, false);
    co_await std::move(success);
    co_return true;
}

// Traffic from the peer proves it alive without a probe, so failures, backoff, verdict and
// probation go. It says nothing about which address can be dialled, so confirmations and stability
// counts stay as they are.
void PeerNetworkQualityHandler::noteInboundActivity(const QString& id) {
    m_failures.remove(id);
    m_backoff.remove(id);
    clearUnreachableVerdict(id);
    markProvenAlive(id);
}

int PeerNetworkQualityHandler::consecutiveProbeFailures(const QString& id) const {
    return m_failures.value(id, 0);
}

std::optional<qint64> PeerNetworkQualityHandler::unreachableEpochWatermark(const QString& id) const {
    return m_unreachableEpochs.value(id, std::nullopt);
}

} // namespace tovrin
