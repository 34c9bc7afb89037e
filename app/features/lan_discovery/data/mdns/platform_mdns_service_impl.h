#pragma once

#include "core/infrastructure/mdns_platform/dns_sd_plugin.h"
#include "core/util/scheduler.h"
#include "features/lan_discovery/data/mdns/mdns_browse_event.h"
#include "features/lan_discovery/data/mdns/mdns_instance_roster.h"
#include "features/lan_discovery/data/mdns/platform_mdns_browse_supervisor.h"
#include "features/lan_discovery/data/mdns/platform_mdns_event_mapper.h"
#include "features/lan_discovery/data/mdns/platform_mdns_resolve_queue.h"
#include "features/lan_discovery/data/mdns/service_lost_debounce_manager.h"
#include "features/lan_discovery/domain/services/local_network_permission_state.h"
#include "features/lan_discovery/domain/services/mdns_platform_config.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"
#include "features/lan_discovery/domain/services/mdns_service.h"

#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class Clock;
class MdnsBroadcastManager;
class WallClock;

// The default mDNS back-end, over the system's DNS-SD service (the plug-in's browser and the advertiser).
// It owns three parts and wires them: the browse supervisor keeps the browse alive, the resolve queue
// resolves what it finds, the event mapper turns events into announcements. It publishes this device
// through the advertiser. An instance lost for good is forgotten by every part, and what is held about
// instances is bounded by the roster. Lives on the main thread.
class PlatformMdnsServiceImpl final : public MdnsService {
public:
    static constexpr const char* kTag = PlatformMdnsBrowseSupervisor::kTag;
    static constexpr const char* kServiceType = PlatformMdnsBrowseSupervisor::kServiceType;
    static constexpr const char* kInstancePrefix = "velk-sync-";

    // The advertiser's operations as this back-end uses them; by default those of the
    // `MdnsBroadcastManager` it was built with. Tests may put their own in.
    struct Advertiser {
        std::function<QCoro::Task<void>(MdnsTxtAttributes, QString, int)> start;
        std::function<QCoro::Task<void>(MdnsTxtAttributes, QString, int, bool)> update;
        std::function<QCoro::Task<void>()> stop;
        std::function<QCoro::Task<void>()> restartAfterTeardown;
        std::function<bool()> isAnnouncing;

        static Advertiser of(std::shared_ptr<MdnsBroadcastManager> manager);
    };

    PlatformMdnsServiceImpl(std::shared_ptr<MdnsBroadcastManager> broadcastManager, std::shared_ptr<Clock> clock,
                            MdnsPlatformConfig config, std::shared_ptr<LocalNetworkPermissionState> permission,
                            std::shared_ptr<MdnsSaturationState> saturation, std::shared_ptr<DnsSdPlugin> plugin,
                            std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> wallClock,
                            std::shared_ptr<CategorizedLogger> logger, Advertiser advertiser = {},
                            int instanceLimit = MdnsInstanceRoster::kMaxInstances);
    ~PlatformMdnsServiceImpl() override;
    PlatformMdnsServiceImpl(const PlatformMdnsServiceImpl&) = delete;
    PlatformMdnsServiceImpl& operator=(const PlatformMdnsServiceImpl&) = delete;

    Stream<DeviceAnnouncement> startDiscovery() override;
    QCoro::Task<void> stopDiscovery() override;
    QCoro::Task<void> announcePresence(const LocalDeviceInfo& info) override;
    QCoro::Task<void> updateAnnouncement(const LocalDeviceInfo& info) override;
    QCoro::Task<void> stopAnnouncing() override;
    QCoro::Task<void> reannounceOnNetworkChange(const LocalDeviceInfo& info) override;
    QCoro::Task<void> resolveService(const QString& serviceName) override;
    QCoro::Task<void> refreshDiscovery(bool force) override;
    QCoro::Task<void> refreshResolves(const QString& reason) override;
    Stream<QString> peerSeenStream() const override { return m_events.peerSeen(); }
    Stream<DeviceId> onPeerLost() const override { return m_lost.stream(); }
    Stream<Unit> fatalNetworkEventStream() const override { return m_browse.fatalEvents(); }
    bool isLegacyStack() const override { return false; }
    bool reannouncesUnchangedAdvert() const override { return false; }

    // Whether the raw event proves that the local network is reachable: a found, resolved or updated
    // service that is not this device's own.
    static bool isLocalNetworkEvidence(const DnsSdBrowseEvent& event, const std::optional<QString>& ownDeviceId) {
        return PlatformMdnsEventMapper::isLocalNetworkEvidence(event, ownDeviceId);
    }
    // A collision-suffixed instance whose "ann_epoch" is older than the cached one's.
    static bool isStaleSuffixedGhost(const QString& rawName, const MdnsAttributeMap& incoming,
                                     const MdnsAttributeMap& cached) {
        return PlatformMdnsEventMapper::isStaleSuffixedGhost(rawName, incoming, cached);
    }

    // The devices the peer list shows: their instances are kept however many others there are.
    void setListedDeviceIds(MdnsInstanceRoster::ListedDeviceIds listed) {
        m_roster.setListedDeviceIds(std::move(listed));
    }

    // For tests and diagnostics.
    bool isDiscovering() const { return m_browse.isDiscovering(); }
    bool isCircuitBroken() const { return m_browse.isCircuitBroken(); }
    int restartCount() const { return m_browse.restartCount(); }
    int ladderAttempt() const { return m_browse.ladderAttempt(); }
    int topRungCycles() const { return m_browse.topRungCycles(); }
    int forcedLadderAttempt() const { return m_browse.forcedLadderAttempt(); }
    int noAuthStreak() const { return m_browse.noAuthStreak(); }
    bool hasPendingRestart() const { return m_browse.hasPendingRestart(); }
    const std::optional<QString>& ownDeviceId() const { return m_ownDeviceId; }
    const QSet<QString>& browsedNames() const { return m_resolves.browsedNames(); }
    QStringList resolvesInFlight() const { return m_resolves.inFlight(); }
    const QStringList& resolveQueue() const { return m_resolves.queued(); }
    int unansweredCount(const QString& normalizedName) const { return m_resolves.unansweredCount(normalizedName); }
    const ServiceLostDebounceManager& lostDebounce() const { return m_lostDebounce; }
    QStringList servicesNeedingResolution() const { return m_resolves.servicesNeedingResolution(); }
    // Instances anything is held about, and the largest number of entries any one per-instance map holds.
    int instancesHeld() const { return m_roster.size(); }
    int largestInstanceMap() const;

private:
    // Per-instance state of every part: whether any is held, dropping all of it (whether any was), and
    // keeping in the roster only the instances something is still held about.
    bool holdsAnythingAbout(const QString& normalizedName) const;
    bool forgetInstance(const QString& normalizedName);
    void retainHeldInstances();
    void noteOwnDevice(const LocalDeviceInfo& info);
    static QString instanceNameOf(const LocalDeviceInfo& info);

    std::shared_ptr<MdnsBroadcastManager> m_broadcastManager;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<CategorizedLogger> m_log;
    Advertiser m_advertiser;

    StreamController<DeviceId> m_lost;
    ServiceLostDebounceManager m_lostDebounce;
    MdnsInstanceRoster m_roster;
    std::optional<QString> m_ownDeviceId;

    // Each part refers to what is declared before it, so it is built after and destroyed before that.
    PlatformMdnsBrowseSupervisor m_browse;
    PlatformMdnsResolveQueue m_resolves;
    PlatformMdnsEventMapper m_events;
};

// The platform back-end over the advertiser and the plug-in, logging in the discovery category.
std::shared_ptr<PlatformMdnsServiceImpl>
createPlatformMdnsService(std::shared_ptr<MdnsBroadcastManager> broadcastManager, std::shared_ptr<Clock> clock,
                          MdnsPlatformConfig config, std::shared_ptr<LocalNetworkPermissionState> permission,
                          std::shared_ptr<MdnsSaturationState> saturation, std::shared_ptr<DnsSdPlugin> plugin,
                          std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> wallClock,
                          MdnsInstanceRoster::ListedDeviceIds listed = {});

} // namespace tovrin
