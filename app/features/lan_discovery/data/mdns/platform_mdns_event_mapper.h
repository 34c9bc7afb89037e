#pragma once

#include "core/domain/entities/device_announcement.h"
#include "core/infrastructure/mdns_platform/dns_sd_plugin.h"
#include "core/util/date_time.h"
#include "core/util/stream.h"
#include "features/lan_discovery/data/mdns/mdns_browse_event.h"
#include "features/lan_discovery/domain/services/local_network_permission_state.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class Clock;
class MdnsInstanceRoster;
class PlatformMdnsBrowseSupervisor;
class PlatformMdnsResolveQueue;
class ServiceLostDebounceManager;
class WallClock;

// Acts on the raw events of the platform browse: maps each one, then a found service goes to the
// resolve queue, a resolved record becomes an announcement (and a sighting), a lost service goes to the
// loss debounce. Takes a found or resolved service of another device as evidence of local-network
// access, and keeps the diagnostics about instances (collisions, unusable TXT records) throttled.
class PlatformMdnsEventMapper {
public:
    static constexpr std::chrono::seconds kMalformedReportWindow{60};
    static constexpr std::chrono::seconds kCollisionLogInterval{30};
    static constexpr int kCollisionLogMemory = 64;
    static constexpr std::chrono::seconds kCollisionLogForgetAfter{150};

    // `resolves`, `browse`, `lostDebounce`, `roster` and `ownDeviceId` are the back-end's and outlive this
    // object.
    PlatformMdnsEventMapper(PlatformMdnsResolveQueue& resolves, const PlatformMdnsBrowseSupervisor& browse,
                            ServiceLostDebounceManager& lostDebounce, MdnsInstanceRoster& roster,
                            const std::optional<QString>& ownDeviceId,
                            std::shared_ptr<LocalNetworkPermissionState> permission, std::shared_ptr<Clock> clock,
                            std::shared_ptr<WallClock> wallClock, std::shared_ptr<CategorizedLogger> logger);
    PlatformMdnsEventMapper(const PlatformMdnsEventMapper&) = delete;
    PlatformMdnsEventMapper& operator=(const PlatformMdnsEventMapper&) = delete;

    // One raw event of the browse. A resolved record that cannot be handled is logged; anything else
    // thrown is left to the caller.
    void handle(const DnsSdBrowseEvent& event);

    Stream<DeviceAnnouncement> announcements() const { return m_announcementStream; }
    Stream<QString> peerSeen() const { return m_seen.stream(); }

    // Whether the raw event proves that the local network is reachable: a found, resolved or updated
    // service that is not this device's own.
    static bool isLocalNetworkEvidence(const DnsSdBrowseEvent& event, const std::optional<QString>& ownDeviceId);
    // A collision-suffixed instance whose "ann_epoch" is older than the cached one's.
    static bool isStaleSuffixedGhost(const QString& rawName, const MdnsAttributeMap& incoming,
                                     const MdnsAttributeMap& cached);

    // Per instance: whether anything is held about it, dropping all of it, the largest map held.
    bool holdsAnythingAbout(const QString& normalizedName) const;
    void forget(const QString& normalizedName);
    int largestInstanceMap() const;

private:
    void handleMappedEvent(const MdnsBrowseEvent& event);
    void handleServiceFound(const MdnsServiceFound& event);
    void requestResolutionIfNeeded(const QString& rawName);
    void handleResolvedService(const MdnsAttributeMap& attributes, const std::optional<QString>& host,
                               const QStringList& ipv4Addresses, int port, const QString& name);
    void emitPeerSeen(const QString& deviceId);
    void noteMalformedTxt(const QString& serviceName, const QStringList& keys);
    bool shouldLogCollision(const QString& normalizedName);
    DateTime now() const;
    DateTime utcNow() const;

    PlatformMdnsResolveQueue& m_resolves;
    const PlatformMdnsBrowseSupervisor& m_browse;
    ServiceLostDebounceManager& m_lostDebounce;
    MdnsInstanceRoster& m_roster;
    const std::optional<QString>& m_ownDeviceId;
    std::shared_ptr<LocalNetworkPermissionState> m_permission;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<WallClock> m_wallClock;
    std::shared_ptr<CategorizedLogger> m_log;

    StreamController<DeviceAnnouncement> m_announcements;
    StreamController<QString> m_seen;
    Stream<DeviceAnnouncement> m_announcementStream = m_announcements.stream();
    QHash<QString, DateTime> m_collisionLogAt;
    QHash<QString, int> m_malformedCounts;
    QHash<QString, DateTime> m_malformedWindowStart;
};

} // namespace tovrin
