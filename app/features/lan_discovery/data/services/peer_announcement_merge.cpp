/*
 * Folds one announcement at a time into the stored peer with the same id. The input is checked
 * first, then turned into a Peer and compared with a copy of the stored one, and epochs, probe
 * results and overrides decide field by field which side survives. The merged peer is stored
 * before the change hook runs, and a quality measurement starts last, for a new peer or one whose
 * stored address or port changed. The pin log remembers the last verdict for each peer id, so
 * repeats collapse into a counted line. The two max-merge functions are static and touch none of
 * this state.
 */
#include "features/lan_discovery/data/services/peer_announcement_merge.h"

#include "core/domain/services/runtime/clock.h"
#include "core/shared/changelog/ahead_of_clock.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/services/peer_network_quality_handler.h"
#include "features/lan_discovery/data/services/peer_probation.h"
#include "features/lan_discovery/data/services/peer_table.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tovrin {

namespace {

// An absent map becomes JSON null and an empty one becomes {}, so both the log line and the
// verdict text keep "nothing known" apart from "known to be empty".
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

// Old evidence (a lower epoch, a verified address, a recent address) is fresh for this long.
constexpr std::chrono::seconds kAnnouncementMergeFreshWindow{Peer::kFreshAddressSeconds};

// The window is inclusive: evidence exactly as old as the window still counts, and so does a time
// later than utcNow.
bool announcementMergeIsFresh(const DateTime& at, const DateTime& utcNow) {
    return !at.isBefore(utcNow.subtract(kAnnouncementMergeFreshWindow));
}

// The larger of two optional values (absent counts 0), none when that is below 1.
std::optional<qint64> announcementMergeHigher(std::optional<qint64> incoming, std::optional<qint64> existing) {
    // Stored 5 with nothing incoming gives 5. Stored none with incoming 0 gives 0, which is below
    // 1 and becomes none, so a zero or negative value is not kept as a real one.
    const qint64 higher = std::max(incoming.value_or(0), existing.value_or(0));
    return higher < 1 ? std::nullopt : std::optional<qint64>(higher);
}

// Former addresses: fresh entries, plus the addresses the peer no longer announces, without any
// current candidate; at most the kAnnouncementMergeMaxRecent newest. Ties keep the order they were added in,
// so the verified and primary addresses win over other former candidates.
constexpr qsizetype kAnnouncementMergeMaxRecent = 3;

// Suppose the peer had primary A, verified B and candidates A and C, with D still fresh among its
// recent addresses, and now announces only C. B and A are added at utcNow, C is skipped as
// current, and the result is B, A and D. Any older fresh entry would fall to the limit of three.
QMap<QString, DateTime> announcementMergeRecentAddresses(const Peer& existing, const QStringList& newCandidates,
                                                         const DateTime& utcNow) {
    std::vector<std::pair<QString, DateTime>> entries;
    for (auto it = existing.recentIpAddresses.cbegin(); it != existing.recentIpAddresses.cend(); ++it) {
        // Expired entries are dropped here. Such an address can still come back below with a new
        // time if the peer held it as verified, primary or candidate until now.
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
        // The lookup runs over the growing list, so an address that was both verified and primary
        // is added once. An address that is already a fresh recent entry keeps its old time and is
        // not renewed.
        const bool present =
            std::any_of(entries.cbegin(), entries.cend(), [&](const auto& entry) { return entry.first == address; });
        if (!address.isEmpty() && !newCandidates.contains(address) && !present) {
            entries.emplace_back(address, utcNow);
        }
    }
    // An address the peer uses again leaves the list. This has to come before the cut to the
    // limit, or current candidates would take places meant for former ones.
    std::erase_if(entries, [&](const auto& entry) { return newCandidates.contains(entry.first); });
    // Every former address added above carries the same utcNow, so their order rests on the sort
    // being stable; with std::sort the verified address could lose its place at the cut.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second.isAfter(b.second); });
    if (static_cast<qsizetype>(entries.size()) > kAnnouncementMergeMaxRecent) {
        entries.resize(kAnnouncementMergeMaxRecent);
    }
    // The map is ordered by address, so the newest-first order ends here and readers must judge
    // age by the stored time.
    QMap<QString, DateTime> recent;
    for (const auto& [address, at] : entries) {
        recent.insert(address, at);
    }
    return recent;
}

// Sets every entry of `from` that `into` lacks or holds lower.
void announcementMergeRaise(QMap<QString, qint64>& into, const QMap<QString, qint64>& from) {
    // Raising {p: 3, q: 5} by {p: 4, q: 2, r: 1} gives {p: 4, q: 5, r: 1}. No entry is lowered or
    // removed, so applying the same map twice changes nothing more. The iterator is looked up
    // afresh for each key because an insert may invalidate it.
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
    // With only one side present that side is returned untouched, without calling the fold, and
    // with neither the result is none.
    if (!incoming) {
        return existing;
    }
    if (!existing) {
        return incoming;
    }
    // The fold works on a copy, so the stored peer's map stays as it was until the caller puts the
    // merged peer in the table.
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

// The preserve and releaseAuthoritative branches read the existing peer without checking for it,
// so a caller without one must pass releaseFallback, as apply does. incomingNewer likewise implies
// an existing peer.
AnnouncementMergePins announcementMergeRemotePins(WsPinOverrideDecision decision, const Peer& incoming,
                                                  const std::optional<Peer>& existing, bool incomingNewer) {
    AnnouncementMergePins merged;
    const bool existingConfirmedNull = existing && existing->remotePinConfirmedNull;
    // All four fields come from the stored peer together, so nothing the announcement says about
    // pins gets through while the override holds.
    if (decision == WsPinOverrideDecision::preserve) {
        merged.pin = existing->remotePinnedDeviceId;
        merged.confirmedNull = existing->remotePinConfirmedNull;
        merged.byProject = existing->remotePinnedDevicesByProject;
        merged.confirmedNullByProject = existing->remotePinConfirmedNullByProject;
    } else if (decision == WsPinOverrideDecision::releaseAuthoritative) {
        // The single pin is replaced outright, even by none, and a missing pin is then recorded as
        // confirmed rather than unknown.
        merged.pin = incoming.remotePinnedDeviceId;
        merged.confirmedNull = !merged.pin ? true : existingConfirmedNull;
        if (!incoming.remotePinnedDevicesByProject) {
            merged.byProject = existing->remotePinnedDevicesByProject;
        } else {
            // The project map is folded instead of replaced: stored {p1: A, p2: B} with announced
            // {p2: C} gives {p1: A, p2: C}. A project the announcement leaves out keeps its stored
            // pin.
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
            // A project that now has an announced pin can't also stay marked as having none, so in
            // the example above p2 loses its mark while any mark on another project remains.
            QMap<QString, bool> noPins = *existing->remotePinConfirmedNullByProject;
            for (const QString& project : incoming.remotePinnedDevicesByProject->keys()) {
                noPins.remove(project);
            }
            merged.confirmedNullByProject = std::move(noPins);
        }
    } else if (incomingNewer) {
        // A strictly higher epoch replaces the project maps as a whole, absent ones included. This
        // differs from the authoritative release above, which keeps projects the announcement does
        // not mention.
        merged.pin = incoming.remotePinnedDeviceId;
        merged.confirmedNull = !merged.pin ? true : existingConfirmedNull;
        merged.byProject = incoming.remotePinnedDevicesByProject;
        merged.confirmedNullByProject = incoming.remotePinConfirmedNullByProject;
    } else {
        // Reached for a new peer and whenever the announcement is not proven newer: equal, lower
        // or missing epochs. A value the announcement lacks is taken from the stored peer, so
        // silence erases no pin here.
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

// The four references are borrowed and must outlive this object. The input guard is built from
// m_log rather than from the moved-from parameter, which works because m_log is declared before it
// in the class.
PeerAnnouncementMerge::PeerAnnouncementMerge(PeerTable& peers, PeerNetworkQualityHandler& reachability,
                                             PeerOverrideStore& overrides, PeerProbation& probation,
                                             RegistryHooks hooks, std::shared_ptr<Clock> clock,
                                             std::shared_ptr<CategorizedLogger> log)
    : m_peers(peers), m_reachability(reachability), m_overrides(overrides), m_probation(probation),
      m_hooks(std::move(hooks)), m_clock(std::move(clock)), m_log(std::move(log)), m_inputGuard(m_log) {}

DateTime PeerAnnouncementMerge::now() const {
    return m_clock->now();
}

// If the entry stayed, a peer that came back with the same pins would count as a repeat and get no
// line of its own, and the map would keep growing with departed ids.
void PeerAnnouncementMerge::forgetPeer(const QString& id) {
    m_lastPinMergeVerdicts.remove(id);
}

bool PeerAnnouncementMerge::isAheadOfClock(const DeviceAnnouncement& announcement) const {
    // Either the epoch, read as milliseconds since 1970, or the announced time is enough to put
    // the announcement ahead. A value exactly on the bound is still accepted, and an announcement
    // carrying neither is not ahead.
    const DateTime bound = now().toUtc().add(kAheadOfClockBound);
    return (announcement.annEpoch && *announcement.annEpoch > bound.millisecondsSinceEpoch()) ||
           (announcement.announcedAt && announcement.announcedAt->isAfter(bound));
}

void PeerAnnouncementMerge::apply(DeviceAnnouncement announcement) {
    // The check comes before anything is looked up or changed, so a rejected announcement leaves
    // the peer, its verdicts and its overrides as they were.
    if (m_inputGuard.rejects(QStringLiteral("updatePeer"), peer_bounds::problemWithAnnouncement(announcement))) {
        return;
    }
    announcement.deviceName = peer_bounds::boundedName(announcement.deviceName);
    const QString id = announcement.deviceId;
    const DateTime utcNow = now().toUtc();

    // The peer as it stood before this announcement.
    std::optional<Peer> existing;
    // This is a copy and not a pointer into the table, because the old address and port are still
    // compared after m_peers.put has stored the merged peer.
    if (const Peer* stored = m_peers.find(id)) {
        existing = *stored;
    }

    // An offline peer is raised to online, while any other status is carried over. The liveness
    // hold further down can take this back for a replayed announcement.
    const PeerStatus baseStatus =
        (!existing || existing->status == PeerStatus::offline) ? PeerStatus::online : existing->status;

    bool onProbation = false;
    // Probation is asked about only for ids not in the table; the answer ends up in
    // pendingVerification of the new peer.
    if (!existing && m_probation.isOnProbation(id, now())) {
        onProbation = true;
        m_log->i(QStringLiteral("Rediscovered a previously-unreachable peer — admitting on probation"),
                 Json{{"peerId", id}, {"announcementEpoch", jsonOrNull(announcement.annEpoch)}});
    }

    // The last measured quality is carried over so that an announcement does not reset it. A peer
    // without one starts at 1.0.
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
        // Only the copy in incoming is cleared, and this happens before the comparisons and before
        // the overrides see it. The raw announcement keeps its epoch, which is why the freshness
        // test for the unreachable verdict has to check aheadOfClock again.
        incoming.announcementEpoch.reset();
        incoming.lastAnnouncedAt.reset();
    }

    const std::optional<qint64> incomingEpoch = incoming.announcementEpoch;
    const std::optional<qint64> existingEpoch = existing ? existing->announcementEpoch : std::nullopt;
    // Without an epoch on both sides there is no order. Against stored 5, an incoming 7 is newer
    // and a 3 is lower, while a 5 or a missing epoch is neither. An announcement ahead of the
    // clock has lost its epoch by now but still counts as lower.
    const bool epochsComparable = existing && incomingEpoch && existingEpoch;
    const bool incomingNewer = epochsComparable && *incomingEpoch > *existingEpoch;
    const bool incomingLower = existing && (aheadOfClock || (epochsComparable && *incomingEpoch < *existingEpoch));

    // Remote pins.
    const WsPinOverrideDecision decision =
        existing ? m_overrides.decidePins(id, incoming, existing->remotePinConfirmedNull, now())
                 : WsPinOverrideDecision::releaseFallback;
    const AnnouncementMergePins pins = announcementMergeRemotePins(decision, incoming, existing, incomingNewer);
    logPinMergeVerdict(decision, incoming, existing, pins.pin, pins.byProject, pins.confirmedNull);

    const bool changelogHold = existing && m_overrides.holdsCounts(id, incoming, now());

    // Addresses, ordered by the announcer's epoch.
    const bool deadAddress =
        existing && (existing->probeUnreachable || m_reachability.consecutiveProbeFailures(id) >= 2);
    // An older announcement is kept out only while the stored address is not dead. With stored
    // epoch 9 and incoming 7, the stored address stands after no or one failed probe in a row; two
    // failures, or an existing unreachable verdict, let the older announcement in.
    const bool staleGuard = incomingLower && !deadAddress;
    const bool sameAddressLower = incomingLower && existing->ipAddress == incoming.ipAddress;
    // This only decides whether the two guard lines are logged. The merge itself goes by
    // staleGuard, so a stale announcement naming the same address and port is handled silently.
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
    // A fresh verified address gives way only to a strictly higher epoch or to failed probes; an
    // equal or missing epoch does not move it. The stale case is excluded because it keeps the
    // stored addresses as a whole. The first test for a verified address also protects the
    // dereference at the end.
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
        // The verdict falls only to an epoch strictly above the watermark. With a watermark of
        // 100, a replay at 100 leaves the peer unreachable and 101 lifts the verdict. If either
        // value is missing nothing can be compared and the announcement counts as fresh, unless it
        // is ahead of the clock.
        const std::optional<qint64> watermark = m_reachability.unreachableEpochWatermark(id);
        const bool fresh =
            !aheadOfClock && (!watermark || !announcement.annEpoch || *watermark < *announcement.annEpoch);
        if (fresh) {
            // deadAddress was worked out before this call, so lifting the verdict does not make
            // the old address defended again within the same merge.
            m_reachability.clearUnreachableVerdict(id);
            m_log->i(QStringLiteral("Peer visible again — genuinely fresh announcement lifted the unreachable verdict"),
                     Json{{"peerId", id},
                          {"watermark", jsonOrNull(watermark)},
                          {"incomingEpoch", jsonOrNull(announcement.annEpoch)}});
        }
        mergedProbeUnreachable = !fresh;
    }

    // The merge starts from the announcement, so whatever must survive from the stored peer needs
    // its own line below. A new Peer field that is not handled there takes the value
    // fromAnnouncement gives it on every announcement.
    Peer merged = incoming;
    merged.remotePinnedDeviceId = pins.pin;
    merged.remotePinConfirmedNull = pins.confirmedNull;
    merged.remotePinnedDevicesByProject = pins.byProject;
    merged.remotePinConfirmedNullByProject = pins.confirmedNullByProject;
    if (!existing) {
        // With no stored peer there is nothing to reconcile, and the announcement is taken as it
        // is apart from the pins and this mark.
        merged.pendingVerification = onProbation;
    } else {
        merged.probeUnreachable = mergedProbeUnreachable;

        if (staleGuard) {
            // The address and its candidates are kept as a pair; taking only one of them from the
            // announcement would mix two epochs.
            merged.ipAddress = existing->ipAddress;
            merged.candidateIpAddresses = existing->candidateIpAddresses;
        } else if (verifiedHold) {
            const QString& verified = *existing->verifiedIpAddress;
            // The verified address goes first and is not repeated: verified A with announced B and
            // A gives A, B. The newly announced addresses therefore stay available as candidates
            // behind it.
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

        // This must follow the choice of candidates, which tells current addresses from former
        // ones. When a stale announcement is kept out, the list holds the stored candidates, so
        // they are not filed as former.
        merged.recentIpAddresses = announcementMergeRecentAddresses(*existing, merged.candidateIpAddresses, utcNow);

        QMap<QString, DateTime> declared;
        for (auto it = existing->txtDeclaredIps.cbegin(); it != existing->txtDeclaredIps.cend(); ++it) {
            if (announcementMergeIsFresh(it.value(), utcNow)) {
                declared.insert(it.key(), it.value());
            }
        }
        // An announcement kept out as stale declares nothing either.
        if (!staleGuard) {
            // Inserting one map into another replaces the values of shared keys, so an address
            // declared again takes the time from this announcement.
            declared.insert(incoming.txtDeclaredIps);
        }
        merged.txtDeclaredIps = declared;
        if (aheadOfClock) {
            // The incoming time was cleared earlier, so without this line the stored time would be
            // lost and a later replay could not be recognised.
            merged.lastAnnouncedAt = existing->lastAnnouncedAt;
        }

        // An unreachable peer's replayed announcement is no evidence that it is alive.
        const bool livenessHold = existing->probeUnreachable &&
                                  (aheadOfClock || (existing->lastAnnouncedAt && incoming.lastAnnouncedAt &&
                                                    !incoming.lastAnnouncedAt->isAfter(*existing->lastAnnouncedAt)));
        // A time equal to the stored one counts as a replay. If either time is missing and the
        // announcement is not ahead of the clock, there is no hold. The fields are restored
        // together, since the status computed at the top may already have turned offline into
        // online.
        if (livenessHold) {
            merged.lastSeen = existing->lastSeen;
            merged.status = existing->status;
            merged.lastAnnouncedAt = existing->lastAnnouncedAt;
            merged.lastEvidenceSource = existing->lastEvidenceSource;
        }

        // A port that failed its probes is not defended either: with a dead address the challenger's
        // port is taken, as the veto line says.
        merged.port = (staleGuard || (sameAddressLower && !deadAddress)) ? existing->port : incoming.port;

        // A hold protects only a list that has something in it. Without a hold an empty announced
        // list does not erase the known projects, so an announcement can replace the list but not
        // clear it.
        if (changelogHold && !existing->projectIds.isEmpty()) {
            merged.projectIds = existing->projectIds;
        } else {
            merged.projectIds = !incoming.projectIds.isEmpty() ? incoming.projectIds : existing->projectIds;
        }
        // Absent and empty counts are treated alike: neither is worth defending, and neither
        // replaces counts already known.
        const auto hasCounts = [](const std::optional<ProjectCounts>& counts) { return counts && !counts->isEmpty(); };
        if (changelogHold && hasCounts(existing->changelogCounts)) {
            merged.changelogCounts = existing->changelogCounts;
        } else {
            merged.changelogCounts =
                hasCounts(incoming.changelogCounts) ? incoming.changelogCounts : existing->changelogCounts;
        }

        merged.lastChangeAt = announcementMergeHigher(incoming.lastChangeAt, existing->lastChangeAt);
        // The epoch does not move back even when a lower one was let in because the address was
        // dead. With stored 9 and incoming 7 the new address is kept under epoch 9, so a following
        // announcement at 8 is still judged lower.
        merged.announcementEpoch = announcementMergeHigher(incomingEpoch, existingEpoch);

        // From here presence decides, not age: a value the announcement carries wins, and a
        // missing one leaves the stored value alone.
        merged.projectManifestHash =
            incoming.projectManifestHash ? incoming.projectManifestHash : existing->projectManifestHash;
        merged.projectManifestConsistent = incoming.projectManifestConsistent ? incoming.projectManifestConsistent
                                                                              : existing->projectManifestConsistent;
        merged.changelogDeviceId =
            incoming.changelogDeviceId ? incoming.changelogDeviceId : existing->changelogDeviceId;
        merged.localMaxIndex = maxMergeLocalMaxIndex(incoming.localMaxIndex, existing->localMaxIndex);
        // The vector clock and the verified address are taken from the stored peer alone, so an
        // announcement can neither set nor clear them. A verified address thus survives a move and
        // can still be compared with later announcements.
        merged.localMaxIndexVclock = existing->localMaxIndexVclock;
        merged.verifiedIpAddress = existing->verifiedIpAddress;
        merged.verifiedIpAt = existing->verifiedIpAt;
    }

    // Room is made before the put, so the new peer is not yet in the table when the registry picks
    // what to drop. An update does not add an entry and skips this.
    if (!existing) {
        m_hooks.makeRoomForNewPeer();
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
    // The hook runs after the put, so whoever reads the table in response finds the merged peer.
    m_hooks.notifyChanged();

    // The merged values are compared, not the announced ones. When a guard kept the old address,
    // nothing has moved, and the announcement causes no reset and no new measurement.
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
            if (!known.contains(address) && !m_reachability.isConfirmedAddress(id, address)) {
                claimed.append(address);
            }
        }
        if (!claimed.isEmpty()) {
            m_log->d(QStringLiteral("Peer names addresses it was not known at — claims until one answers as the peer"),
                     Json{{"peerId", id}, {"addresses", claimed.join(QLatin1Char('|'))}});
        }
    }
    if (!existing || addressChanged || portChanged) {
        // The reset comes before the measurement so that the new address or port starts from a
        // cleared record. The measurement is detached, so apply returns without waiting for it.
        if (addressChanged || portChanged) {
            m_reachability.resetReachability(id);
        }
        detach(m_reachability.measureQualityForPeer(merged), QStringLiteral("peer quality after announcement"));
    }
}

void PeerAnnouncementMerge::logPinMergeVerdict(WsPinOverrideDecision decision, const Peer& incoming,
                                               const std::optional<Peer>& existing,
                                               const std::optional<QString>& mergedPin,
                                               const std::optional<ProjectPins>& mergedPins,
                                               bool mergedPinConfirmedNull) {
    const QString id = incoming.id.value();
    const QString decisionName = toString(decision);
    // The epoch is left out of the text, so a repeated announcement with a higher epoch but the
    // same decision and pins still counts as unchanged.
    const QString verdict = QStringList{decisionName, mergedPin.value_or(QStringLiteral("null")),
                                        toJsonText(announcementMergeMapJson(mergedPins)),
                                        mergedPinConfirmedNull ? QStringLiteral("true") : QStringLiteral("false")}
                                .join(QLatin1Char('|'));
    const auto last = m_lastPinMergeVerdicts.constFind(id);
    if (last != m_lastPinMergeVerdicts.cend() && *last == verdict) {
        // The counter and the time of the last suppression line are shared by all peers. The first
        // repeat is logged at once because no time is set yet; if 12 more follow within the next
        // 59 seconds they stay silent, and the next one after the full 60 reports 13.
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
    // Only the latest verdict is kept for a peer, so one that switches from one result to another
    // and back is logged each time.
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

// Works project by project: incoming {p: 4} and existing {p: 6, q: 1} give {p: 6, q: 1}. Since no
// index falls, updates that arrive late or out of order cannot undo a higher one.
std::optional<ProjectCounts>
PeerAnnouncementMerge::maxMergeLocalMaxIndex(const std::optional<ProjectCounts>& incoming,
                                             const std::optional<ProjectCounts>& existing) {
    return announcementMergeUpward(incoming, existing, announcementMergeRaise);
}

// The maximum is taken for each entry inside each project's clock: existing {p: {a: 3}} and
// incoming {p: {a: 2, b: 5}} give {p: {a: 3, b: 5}}. Indexing a project not held yet creates an
// empty clock, which is then filled.
std::optional<ProjectVectorClocks>
PeerAnnouncementMerge::maxMergeVclock(const std::optional<ProjectVectorClocks>& incoming,
                                      const std::optional<ProjectVectorClocks>& existing) {
    return announcementMergeUpward(incoming, existing, [](ProjectVectorClocks& into, const ProjectVectorClocks& from) {
        for (auto project = from.cbegin(); project != from.cend(); ++project) {
            announcementMergeRaise(into[project.key()], project.value());
        }
    });
}

} // namespace tovrin
