#include "core/shared/changelog/ahead_of_clock.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/services/peer_input_bounds.h"
#include "features/lan_discovery/data/services/peer_manager_service_impl.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tovrin {

namespace {

Json announcementMergeMapJson(const std::optional<ProjectPins>& pins) {
    if (!pins) {
        return nullptr;
    }
    Json object = Json::object();
    for (auto it = pins->cbegin(); it != pins->cend(); ++it) {
        object[it.key().toStdString()] = it.value();
    }
    return object;
}

Json announcementMergeListJson(const QStringList& list) {
    Json array = Json::array();
    for (const QString& item : list) {
        array.push_back(item);
    }
    return array;
}

// Old evidence (a lower epoch, a verified address, a recent address) is fresh for this long.
constexpr std::chrono::seconds kAnnouncementMergeFreshWindow{Peer::kFreshAddressSeconds};

bool announcementMergeIsFresh(const DateTime& at, const DateTime& utcNow) {
    return !at.isBefore(utcNow.subtract(kAnnouncementMergeFreshWindow));
}

// The larger of two optional values (absent counts 0), none when that is below 1.
std::optional<qint64> announcementMergeHigher(std::optional<qint64> incoming, std::optional<qint64> existing) {
    const qint64 higher = std::max(incoming.value_or(0), existing.value_or(0));
    return higher < 1 ? std::nullopt : std::optional<qint64>(higher);
}

// Former addresses: fresh entries, plus the addresses the peer no longer announces, without any
// current candidate; at most the kAnnouncementMergeMaxRecent newest. Ties keep the order they were added in,
// so the verified and primary addresses win over other former candidates.
constexpr qsizetype kAnnouncementMergeMaxRecent = 3;

QMap<QString, DateTime> announcementMergeRecentAddresses(const Peer& existing, const QStringList& newCandidates,
                                                         const DateTime& utcNow) {
    std::vector<std::pair<QString, DateTime>> entries;
    for (auto it = existing.recentIpAddresses.cbegin(); it != existing.recentIpAddresses.cend(); ++it) {
        if (announcementMergeIsFresh(it.value(), utcNow)) {
            entries.emplace_back(it.key(), it.value());
        }
    }
    QStringList former;
    if (existing.verifiedIpAddress) {
        former << *existing.verifiedIpAddress;
    }
    former << existing.ipAddress << existing.candidateIpAddresses;
    for (const QString& address : std::as_const(former)) {
        const bool present =
            std::any_of(entries.cbegin(), entries.cend(), [&](const auto& entry) { return entry.first == address; });
        if (!address.isEmpty() && !newCandidates.contains(address) && !present) {
            entries.emplace_back(address, utcNow);
        }
    }
    std::erase_if(entries, [&](const auto& entry) { return newCandidates.contains(entry.first); });
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second.isAfter(b.second); });
    if (static_cast<qsizetype>(entries.size()) > kAnnouncementMergeMaxRecent) {
        entries.resize(kAnnouncementMergeMaxRecent);
    }
    QMap<QString, DateTime> recent;
    for (const auto& [address, at] : entries) {
        recent.insert(address, at);
    }
    return recent;
}

// Sets every entry of `from` that `into` lacks or holds lower.
void announcementMergeRaise(QMap<QString, qint64>& into, const QMap<QString, qint64>& from) {
    for (auto it = from.cbegin(); it != from.cend(); ++it) {
        const auto held = into.constFind(it.key());
        if (held == into.cend() || it.value() > *held) {
            into.insert(it.key(), it.value());
        }
    }
}

// One side when the other is none; otherwise the existing map with the incoming one folded in. An
// empty result is none.
template <typename Map, typename Fold>
std::optional<Map> announcementMergeUpward(const std::optional<Map>& incoming, const std::optional<Map>& existing,
                                           Fold fold) {
    if (!incoming) {
        return existing;
    }
    if (!existing) {
        return incoming;
    }
    Map merged = *existing;
    fold(merged, *incoming);
    return merged.isEmpty() ? std::nullopt : std::optional<Map>(std::move(merged));
}

// The four remote-pin fields after an announcement, by the WebSocket override decision.
struct AnnouncementMergePins {
    std::optional<QString> pin;
    bool confirmedNull = false;
    std::optional<ProjectPins> byProject;
    std::optional<QMap<QString, bool>> confirmedNullByProject;
};

AnnouncementMergePins announcementMergeRemotePins(WsPinOverrideDecision decision, const Peer& incoming,
                                                  const std::optional<Peer>& existing, bool incomingNewer) {
    AnnouncementMergePins merged;
    const bool existingConfirmedNull = existing && existing->remotePinConfirmedNull;
    if (decision == WsPinOverrideDecision::preserve) {
        merged.pin = existing->remotePinnedDeviceId;
        merged.confirmedNull = existing->remotePinConfirmedNull;
        merged.byProject = existing->remotePinnedDevicesByProject;
        merged.confirmedNullByProject = existing->remotePinConfirmedNullByProject;
    } else if (decision == WsPinOverrideDecision::releaseAuthoritative) {
        merged.pin = incoming.remotePinnedDeviceId;
        merged.confirmedNull = !merged.pin ? true : existingConfirmedNull;
        if (!incoming.remotePinnedDevicesByProject) {
            merged.byProject = existing->remotePinnedDevicesByProject;
        } else {
            ProjectPins pins = existing->remotePinnedDevicesByProject.value_or(ProjectPins());
            for (auto it = incoming.remotePinnedDevicesByProject->cbegin();
                 it != incoming.remotePinnedDevicesByProject->cend(); ++it) {
                pins.insert(it.key(), it.value());
            }
            merged.byProject = std::move(pins);
        }
        if (!incoming.remotePinnedDevicesByProject || !existing->remotePinConfirmedNullByProject) {
            merged.confirmedNullByProject = existing->remotePinConfirmedNullByProject;
        } else {
            QMap<QString, bool> noPins = *existing->remotePinConfirmedNullByProject;
            for (const QString& project : incoming.remotePinnedDevicesByProject->keys()) {
                noPins.remove(project);
            }
            merged.confirmedNullByProject = std::move(noPins);
        }
    } else if (incomingNewer) {
        merged.pin = incoming.remotePinnedDeviceId;
        merged.confirmedNull = !merged.pin ? true : existingConfirmedNull;
        merged.byProject = incoming.remotePinnedDevicesByProject;
        merged.confirmedNullByProject = incoming.remotePinConfirmedNullByProject;
    } else {
        merged.pin = incoming.remotePinnedDeviceId ? incoming.remotePinnedDeviceId
                                                   : (existing ? existing->remotePinnedDeviceId : std::nullopt);
        merged.confirmedNull = existingConfirmedNull;
        merged.byProject = incoming.remotePinnedDevicesByProject
                               ? incoming.remotePinnedDevicesByProject
                               : (existing ? existing->remotePinnedDevicesByProject : std::nullopt);
        merged.confirmedNullByProject = incoming.remotePinConfirmedNullByProject
                                            ? incoming.remotePinConfirmedNullByProject
                                            : (existing ? existing->remotePinConfirmedNullByProject : std::nullopt);
    }
    return merged;
}

} // namespace

QString toString(WsPinOverrideDecision decision) {
    switch (decision) {
    case WsPinOverrideDecision::preserve:
        return QStringLiteral("_WsPinOverrideDecision.preserve");
    case WsPinOverrideDecision::releaseAuthoritative:
        return QStringLiteral("_WsPinOverrideDecision.releaseAuthoritative");
    case WsPinOverrideDecision::releaseFallback:
        return QStringLiteral("_WsPinOverrideDecision.releaseFallback");
    }
    return {};
}

QCoro::Task<void> PeerManagerServiceImpl::updatePeer(DeviceAnnouncement announcement) {
    if (m_inputGuard.rejects(QStringLiteral("updatePeer"), peer_bounds::problemWithAnnouncement(announcement))) {
        co_return;
    }
    announcement.deviceName = peer_bounds::boundedName(announcement.deviceName);
    const QString id = announcement.deviceId;
    const DateTime utcNow = nowUtc();

    // Nothing below suspends until the merged peer is stored, so the copy stays the current peer.
    std::optional<Peer> existing;
    if (const Peer* stored = m_peers.find(id)) {
        existing = *stored;
    }

    const PeerStatus baseStatus =
        (!existing || existing->status == PeerStatus::offline) ? PeerStatus::online : existing->status;

    bool onProbation = false;
    if (!existing && _isOnProbation(id)) {
        onProbation = true;
        m_log->i(QStringLiteral("Rediscovered a previously-unreachable peer — admitting on probation"),
                 Json{{"peerId", id}, {"announcementEpoch", jsonOrNull(announcement.annEpoch)}});
    }

    Peer incoming = Peer::fromAnnouncement(announcement, baseStatus,
                                           existing && existing->networkQuality ? *existing->networkQuality : 1.0);
    // An announcement dated too far ahead of this device's clock wins no ordering: its epoch and time are
    // neither compared nor kept, and against a known peer it counts as older than what is known.
    const bool aheadOfClock = isAheadOfClock(announcement);
    if (aheadOfClock) {
        m_log->i(
            QStringLiteral("[ADDR-GUARD] announcement dated ahead of this device's clock — it wins no ordering"),
            Json{{"peerId", id},
                 {"announcedIp", incoming.ipAddress},
                 {"incomingEpoch", jsonOrNull(announcement.annEpoch)},
                 {"announcedAt",
                  announcement.announcedAt ? Json(announcement.announcedAt->millisecondsSinceEpoch()) : Json(nullptr)},
                 {"clockMs", now().millisecondsSinceEpoch()},
                 {"boundMinutes", kAheadOfClockBound.count()}});
        incoming.announcementEpoch.reset();
        incoming.lastAnnouncedAt.reset();
    }

    const std::optional<qint64> incomingEpoch = incoming.announcementEpoch;
    const std::optional<qint64> existingEpoch = existing ? existing->announcementEpoch : std::nullopt;
    const bool epochsComparable = existing && incomingEpoch && existingEpoch;
    const bool incomingNewer = epochsComparable && *incomingEpoch > *existingEpoch;
    const bool incomingLower = existing && (aheadOfClock || (epochsComparable && *incomingEpoch < *existingEpoch));

    // Remote pins.
    const WsPinOverrideDecision decision =
        existing ? _evaluateWsPinnedOverride(id, incoming) : WsPinOverrideDecision::releaseFallback;
    const AnnouncementMergePins pins = announcementMergeRemotePins(decision, incoming, existing, incomingNewer);
    logPinMergeVerdict(decision, incoming, existing, pins.pin, pins.byProject, pins.confirmedNull);

    const bool changelogHold = existing && _shouldPreserveWsChangelogOverride(id, incoming);

    // Addresses, ordered by the announcer's epoch.
    const bool deadAddress =
        existing && (existing->probeUnreachable || m_reachability->consecutiveProbeFailures(id) >= 2);
    const bool staleGuard = incomingLower && !deadAddress;
    const bool sameAddressLower = incomingLower && existing->ipAddress == incoming.ipAddress;
    const bool addressOrPortDiffer =
        existing && (existing->ipAddress != incoming.ipAddress || existing->port != incoming.port);
    if (deadAddress && incomingLower && addressOrPortDiffer) {
        m_log->i(QStringLiteral("[ADDR-GUARD] reachability veto — defended address is probe-unreachable, accepting "
                                "lower-epoch challenger"),
                 Json{{"peerId", id},
                      {"deadIp", existing->ipAddress},
                      {"challengerIp", incoming.ipAddress},
                      {"incomingEpoch", jsonOrNull(incomingEpoch)},
                      {"existingEpoch", jsonOrNull(existingEpoch)}});
    }
    if (staleGuard && addressOrPortDiffer) {
        m_log->i(QStringLiteral("[ADDR-GUARD] stale lower-epoch announcement — preserving newer peer address"),
                 Json{{"peerId", id},
                      {"staleIp", incoming.ipAddress},
                      {"stalePort", incoming.port},
                      {"keptIp", existing->ipAddress},
                      {"keptPort", existing->port},
                      {"incomingEpoch", jsonOrNull(incomingEpoch)},
                      {"existingEpoch", jsonOrNull(existingEpoch)}});
    }
    const bool verifiedHold = existing && existing->verifiedIpAddress && !incomingNewer && !staleGuard &&
                              !deadAddress && existing->hasFreshVerifiedIp(utcNow) &&
                              *existing->verifiedIpAddress != incoming.ipAddress;
    if (verifiedHold) {
        m_log->d(QStringLiteral("[ADDR-GUARD] verified-alive address preserved over announced TXT ip"),
                 Json{{"peerId", id},
                      {"announcedIp", incoming.ipAddress},
                      {"verifiedIp", *existing->verifiedIpAddress},
                      {"incomingEpoch", jsonOrNull(incomingEpoch)},
                      {"existingEpoch", jsonOrNull(existingEpoch)}});
    }

    bool mergedProbeUnreachable = false;
    if (existing && existing->probeUnreachable) {
        const std::optional<qint64> watermark = m_reachability->unreachableEpochWatermark(id);
        const bool fresh =
            !aheadOfClock && (!watermark || !announcement.annEpoch || *watermark < *announcement.annEpoch);
        if (fresh) {
            m_reachability->clearUnreachableVerdict(id);
            m_log->i(QStringLiteral("Peer visible again — genuinely fresh announcement lifted the unreachable verdict"),
                     Json{{"peerId", id},
                          {"watermark", jsonOrNull(watermark)},
                          {"incomingEpoch", jsonOrNull(announcement.annEpoch)}});
        }
        mergedProbeUnreachable = !fresh;
    }

    Peer merged = incoming;
    merged.remotePinnedDeviceId = pins.pin;
    merged.remotePinConfirmedNull = pins.confirmedNull;
    merged.remotePinnedDevicesByProject = pins.byProject;
    merged.remotePinConfirmedNullByProject = pins.confirmedNullByProject;
    if (!existing) {
        merged.pendingVerification = onProbation;
    } else {
        merged.probeUnreachable = mergedProbeUnreachable;

        if (staleGuard) {
            merged.ipAddress = existing->ipAddress;
            merged.candidateIpAddresses = existing->candidateIpAddresses;
        } else if (verifiedHold) {
            const QString& verified = *existing->verifiedIpAddress;
            QStringList candidates{verified};
            for (const QString& address : incoming.connectIps()) {
                if (address != verified) {
                    candidates << address;
                }
            }
            merged.ipAddress = verified;
            merged.candidateIpAddresses = candidates;
        } else {
            merged.ipAddress = incoming.ipAddress;
            merged.candidateIpAddresses = incoming.connectIps();
        }

        merged.recentIpAddresses = announcementMergeRecentAddresses(*existing, merged.candidateIpAddresses, utcNow);

        QMap<QString, DateTime> declared;
        for (auto it = existing->txtDeclaredIps.cbegin(); it != existing->txtDeclaredIps.cend(); ++it) {
            if (announcementMergeIsFresh(it.value(), utcNow)) {
                declared.insert(it.key(), it.value());
            }
        }
        // An announcement kept out as stale declares nothing either.
        if (!staleGuard) {
            declared.insert(incoming.txtDeclaredIps);
        }
        merged.txtDeclaredIps = declared;
        if (aheadOfClock) {
            merged.lastAnnouncedAt = existing->lastAnnouncedAt;
        }

        // An unreachable peer's replayed announcement is no evidence that it is alive.
        const bool livenessHold = existing->probeUnreachable &&
                                  (aheadOfClock || (existing->lastAnnouncedAt && incoming.lastAnnouncedAt &&
                                                    !incoming.lastAnnouncedAt->isAfter(*existing->lastAnnouncedAt)));
        if (livenessHold) {
            merged.lastSeen = existing->lastSeen;
            merged.status = existing->status;
            merged.lastAnnouncedAt = existing->lastAnnouncedAt;
            merged.lastEvidenceSource = existing->lastEvidenceSource;
        }

        // A port that failed its probes is not defended either: with a dead address the challenger's
        // port is taken, as the veto line says.
        merged.port = (staleGuard || (sameAddressLower && !deadAddress)) ? existing->port : incoming.port;

        if (changelogHold && !existing->projectIds.isEmpty()) {
            merged.projectIds = existing->projectIds;
        } else {
            merged.projectIds = !incoming.projectIds.isEmpty() ? incoming.projectIds : existing->projectIds;
        }
        const auto hasCounts = [](const std::optional<ProjectCounts>& counts) { return counts && !counts->isEmpty(); };
        if (changelogHold && hasCounts(existing->changelogCounts)) {
            merged.changelogCounts = existing->changelogCounts;
        } else {
            merged.changelogCounts =
                hasCounts(incoming.changelogCounts) ? incoming.changelogCounts : existing->changelogCounts;
        }

        merged.lastChangeAt = announcementMergeHigher(incoming.lastChangeAt, existing->lastChangeAt);
        merged.announcementEpoch = announcementMergeHigher(incomingEpoch, existingEpoch);

        merged.projectManifestHash =
            incoming.projectManifestHash ? incoming.projectManifestHash : existing->projectManifestHash;
        merged.projectManifestConsistent = incoming.projectManifestConsistent ? incoming.projectManifestConsistent
                                                                              : existing->projectManifestConsistent;
        merged.changelogDeviceId =
            incoming.changelogDeviceId ? incoming.changelogDeviceId : existing->changelogDeviceId;
        merged.localMaxIndex = _maxMergeLocalMaxIndex(incoming.localMaxIndex, existing->localMaxIndex);
        merged.localMaxIndexVclock = existing->localMaxIndexVclock;
        merged.verifiedIpAddress = existing->verifiedIpAddress;
        merged.verifiedIpAt = existing->verifiedIpAt;
    }

    if (!existing) {
        makeRoomForNewPeer();
    }
    m_peers.put(merged);
    const Json storedData{{"peerId", id},
                          {"peerName", incoming.peerName},
                          {"ipAddress", incoming.ipAddress},
                          {"port", incoming.port},
                          {"source", toString(announcement.source)}};
    if (existing) {
        m_log->v(QStringLiteral("Peer updated"), storedData);
    } else {
        m_log->d(QStringLiteral("Peer discovered"), storedData);
    }
    notifyPeersChanged();

    const bool addressChanged = existing && merged.ipAddress != existing->ipAddress;
    const bool portChanged = existing && merged.port != existing->port;
    if (portChanged) {
        m_log->i(QStringLiteral("Peer port changed"), Json{{"peerId", id},
                                                           {"from", existing->port},
                                                           {"to", merged.port},
                                                           {"existingEpoch", jsonOrNull(existingEpoch)},
                                                           {"incomingEpoch", jsonOrNull(incomingEpoch)},
                                                           {"source", toString(announcement.source)}});
    }
    if (addressChanged) {
        m_log->d(QStringLiteral("Peer address changed"), Json{{"peerId", id},
                                                              {"from", existing->ipAddress},
                                                              {"to", merged.ipAddress},
                                                              {"source", toString(announcement.source)}});
    }
    if (existing) {
        // Addresses a known peer newly names are its word only, until one answers a probe as the peer.
        const QStringList known = existing->dialIps(utcNow);
        QStringList claimed;
        for (const QString& address : merged.connectIps()) {
            if (!known.contains(address) && !m_reachability->isConfirmedAddress(id, address)) {
                claimed.append(address);
            }
        }
        if (!claimed.isEmpty()) {
            m_log->d(QStringLiteral("Peer names addresses it was not known at — claims until one answers as the peer"),
                     Json{{"peerId", id}, {"addresses", claimed.join(QLatin1Char('|'))}});
        }
    }
    if (m_reachability && (!existing || addressChanged || portChanged)) {
        if (addressChanged || portChanged) {
            m_reachability->resetReachability(id);
        }
        detach(m_reachability->measureQualityForPeer(merged), QStringLiteral("peer quality after announcement"));
    }
}

void PeerManagerServiceImpl::logPinMergeVerdict(WsPinOverrideDecision decision, const Peer& incoming,
                                                const std::optional<Peer>& existing,
                                                const std::optional<QString>& mergedPin,
                                                const std::optional<ProjectPins>& mergedPins,
                                                bool mergedPinConfirmedNull) {
    const QString id = incoming.id.value();
    const QString decisionName = toString(decision);
    const QString verdict = QStringList{decisionName, mergedPin.value_or(QStringLiteral("null")),
                                        toJsonText(announcementMergeMapJson(mergedPins)),
                                        mergedPinConfirmedNull ? QStringLiteral("true") : QStringLiteral("false")}
                                .join(QLatin1Char('|'));
    const auto last = m_lastPinMergeVerdicts.constFind(id);
    if (last != m_lastPinMergeVerdicts.cend() && *last == verdict) {
        ++m_repeatsSinceLastLog;
        const DateTime current = now();
        if (!m_lastSuppressionLog ||
            current.difference(*m_lastSuppressionLog) >= std::chrono::seconds(kVerdictSuppressionWindowSeconds)) {
            m_log->d(QStringLiteral("[PIN-MERGE] unchanged verdicts suppressed"),
                     Json{{"repeatsSinceLastLog", m_repeatsSinceLastLog},
                          {"windowSeconds", kVerdictSuppressionWindowSeconds}});
            m_repeatsSinceLastLog = 0;
            m_lastSuppressionLog = current;
        }
        return;
    }
    m_lastPinMergeVerdicts.insert(id, verdict);
    m_log->i(QStringLiteral("[PIN-MERGE] ") + decisionName,
             Json{{"peerId", id},
                  {"peerName", incoming.peerName},
                  {"decision", decisionName},
                  {"mdnsPinnedId", jsonOrNull(incoming.remotePinnedDeviceId)},
                  {"mdnsPinnedByProject", announcementMergeMapJson(incoming.remotePinnedDevicesByProject)},
                  {"mdnsEpoch", jsonOrNull(incoming.announcementEpoch)},
                  {"existingPinnedId", existing ? jsonOrNull(existing->remotePinnedDeviceId) : Json(nullptr)},
                  {"existingPinnedByProject",
                   existing ? announcementMergeMapJson(existing->remotePinnedDevicesByProject) : Json(nullptr)},
                  {"existingEpoch", existing ? jsonOrNull(existing->announcementEpoch) : Json(nullptr)},
                  {"mergedPinnedId", jsonOrNull(mergedPin)},
                  {"mergedPinnedByProject", announcementMergeMapJson(mergedPins)},
                  {"mergedPinConfirmedNull", mergedPinConfirmedNull}});
}

WsPinOverrideDecision PeerManagerServiceImpl::_evaluateWsPinnedOverride(const QString& id, const Peer& incoming) {
    const auto capturedAt = m_pinOverrideTimes.constFind(id);
    if (capturedAt == m_pinOverrideTimes.cend()) {
        return WsPinOverrideDecision::releaseFallback;
    }
    const std::optional<qint64> capturedEpoch = m_pinOverrideEpochs.value(id, std::nullopt);
    if (capturedEpoch && incoming.announcementEpoch) {
        if (*capturedEpoch >= *incoming.announcementEpoch) {
            return WsPinOverrideDecision::preserve;
        }
        m_pinOverrideEpochs.insert(id, incoming.announcementEpoch);
        m_pinOverrideTimes.insert(id, now());
        m_log->d(QStringLiteral("WS pinned override superseded by newer announcer epoch"),
                 Json{{"peerId", id},
                      {"capturedEpoch", *capturedEpoch},
                      {"incomingEpoch", *incoming.announcementEpoch},
                      {"mdnsPinnedDeviceId", jsonOrNull(incoming.remotePinnedDeviceId)}});
        return WsPinOverrideDecision::releaseAuthoritative;
    }
    const DateTime wsTs = *capturedAt;
    const auto elapsed = now().difference(wsTs);
    const Peer* current = m_peers.find(id);
    const bool extendedTtl =
        elapsed < std::chrono::seconds(kPinOverrideFreshSeconds) || (current && current->remotePinConfirmedNull);
    const std::chrono::seconds ttl{extendedTtl ? kPinOverrideExtendedTtlSeconds : kPinOverrideTtlSeconds};
    if (elapsed <= ttl) {
        m_log->d(QStringLiteral("WS pinned override preserved — stale mDNS blocked"),
                 Json{{"peerId", id},
                      {"wsTs", wsTs.millisecondsSinceEpoch()},
                      {"mdnsPinnedDeviceId", jsonOrNull(incoming.remotePinnedDeviceId)},
                      {"extendedTtl", extendedTtl}});
        return WsPinOverrideDecision::preserve;
    }
    m_log->d(QStringLiteral("WS pinned override expired — TTL exceeded"),
             Json{{"peerId", id},
                  {"ttlMs", std::chrono::duration_cast<std::chrono::milliseconds>(ttl).count()},
                  {"wsConfirmedNull", extendedTtl}});
    m_pinOverrideTimes.remove(id);
    m_pinOverrideEpochs.remove(id);
    return WsPinOverrideDecision::releaseFallback;
}

bool PeerManagerServiceImpl::_shouldPreserveWsChangelogOverride(const QString& id, const Peer& incoming) {
    const auto capturedAt = m_countOverrideTimes.constFind(id);
    if (capturedAt == m_countOverrideTimes.cend()) {
        return false;
    }
    const std::optional<qint64> capturedEpoch = m_countOverrideEpochs.value(id, std::nullopt);
    if (capturedEpoch && incoming.announcementEpoch) {
        const Json data{{"peerId", id},
                        {"capturedEpoch", *capturedEpoch},
                        {"incomingEpoch", *incoming.announcementEpoch},
                        {"mdnsProjectIds", announcementMergeListJson(incoming.projectIds)}};
        if (*capturedEpoch < *incoming.announcementEpoch) {
            m_countOverrideEpochs.insert(id, incoming.announcementEpoch);
            m_countOverrideTimes.insert(id, now());
            m_log->d(QStringLiteral("WS changelog override superseded by newer announcer epoch"), data);
            return false;
        }
        m_log->d(QStringLiteral("WS changelog override preserved — stale mDNS blocked"), data);
        return true;
    }
    const DateTime wsTs = *capturedAt;
    if (now().difference(wsTs) <= std::chrono::seconds(kChangelogOverrideTtlSeconds)) {
        m_log->d(QStringLiteral("WS changelog override preserved — stale mDNS blocked"),
                 Json{{"peerId", id},
                      {"mDnsTs", incoming.lastAnnouncedAt ? Json(incoming.lastAnnouncedAt->millisecondsSinceEpoch())
                                                          : Json(nullptr)},
                      {"wsTs", wsTs.millisecondsSinceEpoch()},
                      {"mdnsProjectIds", announcementMergeListJson(incoming.projectIds)}});
        return true;
    }
    m_log->d(QStringLiteral("WS changelog override expired — TTL exceeded"),
             Json{{"peerId", id}, {"ttlMs", kChangelogOverrideTtlSeconds * 1000}});
    m_countOverrideTimes.remove(id);
    m_countOverrideEpochs.remove(id);
    return false;
}

bool PeerManagerServiceImpl::_isOnProbation(const QString& id) {
    const auto since = m_probation.constFind(id);
    if (since == m_probation.cend()) {
        return false;
    }
    if (now().difference(*since) <= std::chrono::seconds(kProbationSeconds)) {
        return true;
    }
    m_probation.remove(id);
    return false;
}

std::optional<ProjectCounts>
PeerManagerServiceImpl::_maxMergeLocalMaxIndex(const std::optional<ProjectCounts>& incoming,
                                               const std::optional<ProjectCounts>& existing) {
    return announcementMergeUpward(incoming, existing, announcementMergeRaise);
}

std::optional<ProjectVectorClocks>
PeerManagerServiceImpl::_maxMergeVclock(const std::optional<ProjectVectorClocks>& incoming,
                                        const std::optional<ProjectVectorClocks>& existing) {
    return announcementMergeUpward(incoming, existing, [](ProjectVectorClocks& into, const ProjectVectorClocks& from) {
        for (auto project = from.cbegin(); project != from.cend(); ++project) {
            announcementMergeRaise(into[project.key()], project.value());
        }
    });
}

} // namespace tovrin
