/*
 * Judges on each call whether the pairing with the pinned peer should end. Cheap gates come first:
 * both ids known, grace times over, peer online. Then the peer's announced pin is weighed, and
 * last the overlap of projects. First-mismatch times, counts and confirmations are kept between
 * calls under a key of peer and project, so it takes repeated calls to reach a quorum, and a call
 * is not a mere query.
 */
#include "features/synced_devices/domain/services/synced_devices_auto_unpair_detector.h"

#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/json.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"

namespace tovrin {

namespace {

// Without a project the key ends in "∅", so the global pin is tracked apart from project pins:
// "A|∅" beside "A|p1".
QString autoUnpairTrackingKey(const QString& peerId, const std::optional<QString>& projectId) {
    return peerId + QStringLiteral("|") + projectId.value_or(QStringLiteral("∅"));
}

Json autoUnpairOptionalText(const std::optional<QString>& value) {
    return value ? Json(*value) : Json(nullptr);
}

} // namespace

SyncedDevicesAutoUnpairDetector::SyncedDevicesAutoUnpairDetector(std::shared_ptr<PinnedDeviceStorage> pins,
                                                                 std::shared_ptr<DiscoveryRepository> discovery,
                                                                 std::shared_ptr<WallClock> wallClock)
    : m_pins(std::move(pins)), m_discovery(std::move(discovery)), m_wallClock(std::move(wallClock)),
      m_log(AppLogger::tag(QStringLiteral("SyncedDevicesAutoUnpairDetector"))) {}

// Dropping the confirmations matters as well: afterwards an empty remote pin is ignored until the
// peer has again been seen pinning this device.
void SyncedDevicesAutoUnpairDetector::resetMismatchTracking() {
    m_firstMismatchAt.clear();
    m_mismatchCounts.clear();
    m_confirmedKeys.clear();
}

std::optional<DateTime> SyncedDevicesAutoUnpairDetector::localPinTime(const std::optional<QString>& projectId) const {
    return projectId ? m_pins->localPinSetAtForProject(*projectId) : m_pins->localPinSetAt();
}

bool SyncedDevicesAutoUnpairDetector::shouldAutoUnpair(const std::optional<QString>& localDeviceId,
                                                       const std::optional<QString>& pinnedDeviceId,
                                                       const QList<Peer>& peers,
                                                       const std::optional<QString>& projectId) {
    if (!pinnedDeviceId || !localDeviceId) {
        return false;
    }
    const DateTime now = m_wallClock->now();
    if (const std::optional<DateTime> localPin = localPinTime(projectId)) {
        // The difference is counted in microseconds, hence the division: 4999999 becomes 4999 ms
        // and is still inside the grace of 5000. A pin time ahead of the clock gives a negative
        // value and also skips.
        const qint64 elapsedMs = now.difference(*localPin).count() / 1000;
        if (elapsedMs < kPostPinGraceMs) {
            m_log->d(QStringLiteral("[SYNC_AUTO_UNPAIR] Skipping: within min-post-pin grace"),
                     Json{{"elapsedMs", elapsedMs}, {"projectId", autoUnpairOptionalText(projectId)}});
            return false;
        }
    }
    const Peer* pinned = nullptr;
    for (const Peer& peer : peers) {
        if (peer.id.value() == *pinnedDeviceId) {
            pinned = &peer;
            break;
        }
    }
    // A peer that is away is never the reason for an unpairing.
    if (pinned == nullptr || !isOnlineLike(pinned->status)) {
        // The tracking is left as it was, so a mismatch first seen before the peer went away keeps
        // its start time when the peer returns.
        return false;
    }
    const std::optional<DateTime> lastPin =
        projectId ? m_pins->lastPinnedAtForProject(*projectId) : m_pins->lastPinnedAt();
    if (lastPin) {
        const qint64 elapsedMs = now.difference(*lastPin).count() / 1000;
        if (elapsedMs < kPostPinGraceMs) {
            m_log->d(QStringLiteral("[SYNC_AUTO_UNPAIR] Skipping: within grace period"),
                     Json{{"elapsedSeconds", elapsedMs / 1000},
                          {"windowSeconds", kPostPinGraceMs / 1000},
                          {"peerOnline", true}});
            return false;
        }
    }
    // The pinned peer is online at this point and counts itself, so two more online peers are
    // enough for the crowded limits.
    int online = 0;
    for (const Peer& peer : peers) {
        if (isOnlineLike(peer.status)) {
            ++online;
        }
    }
    if (remotePinSaysUnpair(*pinned, *localDeviceId, online, projectId)) {
        return true;
    }
    // Also reached while a pin mismatch is still deferred. This reason has no defer or quorum of
    // its own: one call can answer yes.
    return sharesNoProject(*pinned);
}

std::optional<QString> SyncedDevicesAutoUnpairDetector::effectiveRemotePin(const Peer& peer,
                                                                           const std::optional<QString>& localDeviceId,
                                                                           const std::optional<QString>& projectId) {
    if (projectId) {
        return peer.remotePinnedForProject(*projectId);
    }
    if (!peer.remotePinnedDevicesByProject || peer.remotePinnedDevicesByProject->isEmpty()) {
        return peer.remotePinnedDeviceId;
    }
    const ProjectPins& pins = *peer.remotePinnedDevicesByProject;
    // One project that pins this device outweighs the others: {p1: X, p2: this device} reads as
    // this device, not as a mismatch with X.
    if (localDeviceId) {
        for (auto it = pins.cbegin(); it != pins.cend(); ++it) {
            if (it.value() == *localDeviceId) {
                return *localDeviceId;
            }
        }
    }
    // The map cannot be empty here, as that case returned above. With no pin of this device in it,
    // the first entry stands for the peer's pin.
    return pins.cbegin().value();
}

// An announcement from before the local pin describes the peer as it was before the pairing, so it
// must not count against it. Without an announcement time the last-seen time is used, and without
// a local pin time nothing is stale.
bool SyncedDevicesAutoUnpairDetector::isStale(const Peer& peer, const std::optional<QString>& projectId) const {
    const std::optional<DateTime> localPin = localPinTime(projectId);
    if (!localPin) {
        return false;
    }
    const DateTime announcedAt = peer.lastAnnouncedAt.value_or(peer.lastSeen);
    return announcedAt.isBefore(*localPin);
}

// Handles three cases in turn: the peer pins another device, pins this one, or pins none. Only the
// first and last can answer yes, each through its own checks.
bool SyncedDevicesAutoUnpairDetector::remotePinSaysUnpair(const Peer& peer, const QString& localDeviceId,
                                                          int onlineCount, const std::optional<QString>& projectId) {
    const std::optional<QString> remote = effectiveRemotePin(peer, localDeviceId, projectId);
    const QString key = autoUnpairTrackingKey(peer.id.value(), projectId);
    const bool crowded = onlineCount >= kCrowdedOnlineCount;
    const int quorum = crowded ? kCrowdedQuorum : kQuorum;
    const qint64 deferMs = crowded ? kCrowdedDeferMs : kDeferMs;
    const QString peerId = peer.id.value();

    if (remote && *remote != localDeviceId) {
        if (isStale(peer, projectId)) {
            const std::optional<DateTime> localPin = localPinTime(projectId);
            m_log->d(QStringLiteral("[SYNC_AUTO_UNPAIR] Ignoring stale TXT (ts <= localPinSetAt)"),
                     Json{{"peerId", peerId},
                          {"projectId", autoUnpairOptionalText(projectId)},
                          {"peerAnnouncedAt", peer.lastAnnouncedAt.value_or(peer.lastSeen).toIso8601String()},
                          {"localPinSetAt", localPin ? Json(localPin->toIso8601String()) : Json(nullptr)}});
            return false;
        }
        const DateTime now = m_wallClock->now();
        // Only the first mismatch sets the time; later ones must not move it, or the defer would
        // never run out while calls keep coming.
        if (!m_firstMismatchAt.contains(key)) {
            m_firstMismatchAt.insert(key, now);
        }
        const qint64 sinceMs = now.difference(m_firstMismatchAt.value(key)).count() / 1000;
        if (sinceMs < deferMs) {
            m_log->d(QStringLiteral("[SYNC_AUTO_UNPAIR] Deferred: remote mDNS data may be in flux"),
                     Json{{"sinceFirstMismatchSeconds", sinceMs / 1000},
                          {"requiredDeferSeconds", deferMs / 1000},
                          {"onlinePeerCount", onlineCount}});
            return false;
        }
        // Only calls after the defer are counted. With two peers online and mismatches at 0 s, 6 s
        // and 7 s, the first is deferred, the second counts 1 and the third reaches the quorum of
        // 2.
        const int count = m_mismatchCounts.value(key) + 1;
        m_mismatchCounts.insert(key, count);
        if (count >= quorum) {
            // Clearing both makes another yes need a new defer and a new quorum, should the caller
            // ask again.
            m_firstMismatchAt.remove(key);
            m_mismatchCounts.remove(key);
            m_log->d(
                QStringLiteral("[SYNC_AUTO_UNPAIR] Reason: remote pinned another device"),
                Json{{"peerId", peerId}, {"projectId", autoUnpairOptionalText(projectId)}, {"mismatchCount", count}});
            return true;
        }
        m_log->d(QStringLiteral("[SYNC_AUTO_UNPAIR] Deferred: mismatch quorum not reached"),
                 Json{{"peerId", peerId},
                      {"projectId", autoUnpairOptionalText(projectId)},
                      {"count", count},
                      {"quorum", quorum},
                      {"onlinePeerCount", onlineCount}});
        return false;
    }
    if (remote) {
        // The peer pins this device: any disagreement so far was in flux.
        m_firstMismatchAt.remove(key);
        m_mismatchCounts.remove(key);
        // Remembered so that a later empty pin can be read as an unpin rather than as a pairing
        // the peer never joined.
        m_confirmedKeys.insert(key);
        return false;
    }
    m_firstMismatchAt.remove(key);
    // A one-sided pairing: the peer never pinned this device, so its empty pin says nothing new.
    if (!m_confirmedKeys.contains(key)) {
        return false;
    }
    // A missing map or a project without an entry reads as not confirmed, so the pin is held.
    const bool confirmedEmpty =
        projectId ? (peer.remotePinConfirmedNullByProject && peer.remotePinConfirmedNullByProject->value(*projectId))
                  : peer.remotePinConfirmedNull;
    if (!confirmedEmpty) {
        m_log->d(QStringLiteral("[SYNC_AUTO_UNPAIR] Holding pin — remote unpin not WS-confirmed"),
                 Json{{"peerId", peerId}, {"projectId", autoUnpairOptionalText(projectId)}});
        return false;
    }
    if (isStale(peer, projectId)) {
        m_log->d(QStringLiteral("[SYNC_AUTO_UNPAIR] Ignoring stale unpin TXT"),
                 Json{{"peerId", peerId}, {"projectId", autoUnpairOptionalText(projectId)}});
        return false;
    }
    // The unpin path has no defer: fresh, confirmed empty pins count from the first call on, and
    // the quorum alone decides.
    const int count = m_mismatchCounts.value(key) + 1;
    m_mismatchCounts.insert(key, count);
    if (count >= quorum) {
        m_mismatchCounts.remove(key);
        m_log->d(QStringLiteral("[SYNC_AUTO_UNPAIR] Reason: remote device unpinned"),
                 Json{{"peerId", peerId}, {"projectId", autoUnpairOptionalText(projectId)}});
        return true;
    }
    m_log->d(QStringLiteral("[SYNC_AUTO_UNPAIR] Deferred unpin: quorum not reached"),
             Json{{"peerId", peerId},
                  {"projectId", autoUnpairOptionalText(projectId)},
                  {"count", count},
                  {"quorum", quorum},
                  {"onlinePeerCount", onlineCount}});
    return false;
}

// An empty list on either side is no evidence of a lost overlap, so it answers no. Otherwise one
// common project is enough to keep the pairing: {p1, p2} against {p2, p3} gives false, {p1}
// against {p3} gives true.
bool SyncedDevicesAutoUnpairDetector::sharesNoProject(const Peer& peer) const {
    const std::optional<LocalDeviceInfo> local = m_discovery->currentAnnouncement();
    const QStringList localProjects = local ? local->availableProjectIds() : QStringList();
    if (localProjects.isEmpty() || peer.projectIds.isEmpty()) {
        return false;
    }
    for (const QString& projectId : peer.projectIds) {
        if (localProjects.contains(projectId)) {
            return false;
        }
    }
    m_log->d(QStringLiteral("[SYNC_AUTO_UNPAIR] Reason: no shared projects with paired device"));
    return true;
}

} // namespace tovrin
