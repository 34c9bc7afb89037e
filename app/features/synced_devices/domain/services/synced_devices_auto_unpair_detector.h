#pragma once

#include "core/domain/entities/peer.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace tovrin {

class DiscoveryRepository;
class PinnedDeviceStorage;
class TaggedLogger;
class WallClock;

// Decides from what discovery knows about the pinned peer whether this device should drop its pairing:
// the peer pins another device, pins nobody after having pinned this device, or no longer shares a
// project. Announcements arrive late and in bursts, so a disagreement must outlast a short defer and be
// seen several times (a quorum) before the answer is yes. It only answers; the caller unpairs.
//
// One detector belongs to one paired-devices holder; its tracking lives as long as that holder.
class SyncedDevicesAutoUnpairDetector {
public:
    // No decision within this long of the local pin, nor of the last pin.
    static constexpr qint64 kPostPinGraceMs = 5000;
    static constexpr qint64 kDeferMs = 5000;
    static constexpr qint64 kCrowdedDeferMs = 10000;
    static constexpr int kQuorum = 2;
    static constexpr int kCrowdedQuorum = 3;
    // From this many online peers on, the defer and quorum above are the crowded ones.
    static constexpr int kCrowdedOnlineCount = 3;

    SyncedDevicesAutoUnpairDetector(std::shared_ptr<PinnedDeviceStorage> pins,
                                    std::shared_ptr<DiscoveryRepository> discovery,
                                    std::shared_ptr<WallClock> wallClock);

    bool shouldAutoUnpair(const std::optional<QString>& localDeviceId, const std::optional<QString>& pinnedDeviceId,
                          const QList<Peer>& peers, const std::optional<QString>& projectId);

    // Forgets every first-mismatch time, count and confirmation.
    void resetMismatchTracking();

    // The peer's pin as this detector reads it: per project when a project is given, else the global
    // pin, or the pin of this device among the per-project pins.
    static std::optional<QString> effectiveRemotePin(const Peer& peer, const std::optional<QString>& localDeviceId,
                                                     const std::optional<QString>& projectId);

private:
    bool remotePinSaysUnpair(const Peer& peer, const QString& localDeviceId, int onlineCount,
                             const std::optional<QString>& projectId);
    bool sharesNoProject(const Peer& peer) const;
    std::optional<DateTime> localPinTime(const std::optional<QString>& projectId) const;
    bool isStale(const Peer& peer, const std::optional<QString>& projectId) const;

    std::shared_ptr<PinnedDeviceStorage> m_pins;
    std::shared_ptr<DiscoveryRepository> m_discovery;
    std::shared_ptr<WallClock> m_wallClock;
    std::shared_ptr<TaggedLogger> m_log;
    QHash<QString, DateTime> m_firstMismatchAt;
    QHash<QString, int> m_mismatchCounts;
    QSet<QString> m_confirmedKeys;
};

} // namespace tovrin
