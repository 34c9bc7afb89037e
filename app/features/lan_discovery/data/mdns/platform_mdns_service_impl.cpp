#include "features/lan_discovery/data/mdns/platform_mdns_service_impl.h"

#include "core/domain/services/runtime/clock.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/data/mdns/mdns_broadcast_manager.h"
#include "features/lan_discovery/domain/announcement/mdns_announcement_parser.h"

#include <algorithm>

namespace tovrin {

PlatformMdnsServiceImpl::Advertiser
PlatformMdnsServiceImpl::Advertiser::of(std::shared_ptr<MdnsBroadcastManager> manager) {
    Advertiser advertiser;
    advertiser.start = [manager](MdnsTxtAttributes attributes, QString name, int port) {
        return manager->start(std::move(attributes), std::move(name), port);
    };
    advertiser.update = [manager](MdnsTxtAttributes attributes, QString name, int port, bool force) {
        return manager->update(std::move(attributes), std::move(name), port, force);
    };
    advertiser.stop = [manager]() { return manager->stop(); };
    advertiser.restartAfterTeardown = [manager]() { return manager->restartAfterTeardown(); };
    advertiser.isAnnouncing = [manager]() { return manager->isAnnouncing(); };
    return advertiser;
}

PlatformMdnsServiceImpl::PlatformMdnsServiceImpl(
    std::shared_ptr<MdnsBroadcastManager> broadcastManager, std::shared_ptr<Clock> clock, MdnsPlatformConfig config,
    std::shared_ptr<LocalNetworkPermissionState> permission, std::shared_ptr<MdnsSaturationState> saturation,
    std::shared_ptr<DnsSdPlugin> plugin, std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> wallClock,
    std::shared_ptr<CategorizedLogger> logger, Advertiser advertiser, int instanceLimit)
    : m_broadcastManager(std::move(broadcastManager)), m_clock(std::move(clock)), m_log(std::move(logger)),
      m_advertiser(advertiser.start ? std::move(advertiser) : Advertiser::of(m_broadcastManager)),
      m_lostDebounce(ServiceLostDebounceManager::kPlatformDelay, m_lost, scheduler, m_log),
      m_roster(
          m_lostDebounce, [this](const QString& name) { return forgetInstance(name); }, scheduler, m_log,
          instanceLimit),
      m_browse(std::move(plugin), config, std::move(saturation), m_lostDebounce,
               PlatformMdnsBrowseSupervisor::Announcement{m_advertiser.stop, m_advertiser.restartAfterTeardown},
               PlatformMdnsBrowseSupervisor::Hooks{[this](const DnsSdBrowseEvent& event) { m_events.handle(event); },
                                                   [this](const QString& reason) { m_resolves.scheduleBurst(reason); },
                                                   [this] {
                                                       m_resolves.resetSession();
                                                       retainHeldInstances();
                                                   },
                                                   [this] { m_resolves.releaseRequests(); }},
               scheduler, wallClock, m_log),
      m_resolves(m_browse, m_lostDebounce, m_roster, m_ownDeviceId, config, scheduler, m_clock, m_log),
      m_events(m_resolves, m_browse, m_lostDebounce, m_roster, m_ownDeviceId, std::move(permission), m_clock,
               std::move(wallClock), m_log) {}

PlatformMdnsServiceImpl::~PlatformMdnsServiceImpl() = default;

bool PlatformMdnsServiceImpl::holdsAnythingAbout(const QString& normalizedName) const {
    return m_lostDebounce.attributeCache().contains(normalizedName) || m_lostDebounce.isPending(normalizedName) ||
           m_resolves.holdsAnythingAbout(normalizedName) || m_events.holdsAnythingAbout(normalizedName);
}

bool PlatformMdnsServiceImpl::forgetInstance(const QString& normalizedName) {
    const bool held = holdsAnythingAbout(normalizedName);
    m_lostDebounce.forget(normalizedName);
    m_resolves.forget(normalizedName);
    m_events.forget(normalizedName);
    return held;
}

void PlatformMdnsServiceImpl::retainHeldInstances() {
    m_roster.retainIf([this](const QString& name) { return holdsAnythingAbout(name); });
}

int PlatformMdnsServiceImpl::largestInstanceMap() const {
    return std::max({static_cast<int>(m_lostDebounce.attributeCache().size()), m_resolves.largestInstanceMap(),
                     m_events.largestInstanceMap()});
}

QString PlatformMdnsServiceImpl::instanceNameOf(const LocalDeviceInfo& info) {
    return QLatin1String(kInstancePrefix) + info.deviceId();
}

void PlatformMdnsServiceImpl::noteOwnDevice(const LocalDeviceInfo& info) {
    m_ownDeviceId = info.deviceId();
}

namespace {

Json pinnedDeviceIdJson(const LocalDeviceInfo& info) {
    return info.pinnedDeviceId() ? Json(*info.pinnedDeviceId()) : Json();
}

} // namespace

Stream<DeviceAnnouncement> PlatformMdnsServiceImpl::startDiscovery() {
    m_browse.start();
    return m_events.announcements();
}

QCoro::Task<void> PlatformMdnsServiceImpl::stopDiscovery() {
    m_resolves.endSession();
    m_lostDebounce.cancelAll();
    m_lostDebounce.attributeCache().clear();
    retainHeldInstances();
    auto stop = m_browse.stop();
    co_await std::move(stop);
}

QCoro::Task<void> PlatformMdnsServiceImpl::refreshDiscovery(bool force) {
    return m_browse.refresh(force);
}

QCoro::Task<void> PlatformMdnsServiceImpl::refreshResolves(const QString& reason) {
    if (!m_browse.isDiscovering()) {
        auto refresh = m_browse.refresh(false);
        co_await std::move(refresh);
        co_return;
    }
    if (m_browse.mayRefreshResolves(reason)) {
        m_resolves.refreshStale(reason);
    }
}

QCoro::Task<void> PlatformMdnsServiceImpl::resolveService(const QString& serviceName) {
    m_resolves.resolve(serviceName);
    co_return;
}

QCoro::Task<void> PlatformMdnsServiceImpl::announcePresence(const LocalDeviceInfo& info) {
    noteOwnDevice(info);
    m_log->i(QStringLiteral("Announcing presence via mDNS"), Json{{"deviceId", info.deviceId()},
                                                                  {"deviceName", info.deviceName()},
                                                                  {"ipAddress", info.localIpAddress()},
                                                                  {"port", info.wsPort()},
                                                                  {"pinnedDeviceId", pinnedDeviceIdJson(info)}});
    auto start =
        m_advertiser.start(MdnsTxtProcessor::buildAttributes(info, *m_clock), instanceNameOf(info), info.wsPort());
    co_await std::move(start);
}

QCoro::Task<void> PlatformMdnsServiceImpl::updateAnnouncement(const LocalDeviceInfo& info) {
    noteOwnDevice(info);
    m_log->i(QStringLiteral("updateAnnouncement called"),
             Json{{"pinnedDeviceId", pinnedDeviceIdJson(info)}, {"isAnnouncing", m_advertiser.isAnnouncing()}});
    auto update = m_advertiser.update(MdnsTxtProcessor::buildAttributes(info, *m_clock), instanceNameOf(info),
                                      info.wsPort(), false);
    co_await std::move(update);
}

QCoro::Task<void> PlatformMdnsServiceImpl::stopAnnouncing() {
    m_ownDeviceId.reset();
    auto stop = m_advertiser.stop();
    co_await std::move(stop);
}

QCoro::Task<void> PlatformMdnsServiceImpl::reannounceOnNetworkChange(const LocalDeviceInfo& info) {
    noteOwnDevice(info);
    m_log->i(QStringLiteral("Platform broadcast rebound for the network change"),
             Json{{"deviceId", info.deviceId()}, {"ipAddress", info.localIpAddress()}, {"port", info.wsPort()}},
             QString::fromLatin1(kTag));
    if (m_browse.isDiscovering()) {
        m_resolves.scheduleBurst(QStringLiteral("network-change"));
    }
    auto update = m_advertiser.update(MdnsTxtProcessor::buildAttributes(info, *m_clock), instanceNameOf(info),
                                      info.wsPort(), true);
    co_await std::move(update);
}

std::shared_ptr<PlatformMdnsServiceImpl>
createPlatformMdnsService(std::shared_ptr<MdnsBroadcastManager> broadcastManager, std::shared_ptr<Clock> clock,
                          MdnsPlatformConfig config, std::shared_ptr<LocalNetworkPermissionState> permission,
                          std::shared_ptr<MdnsSaturationState> saturation, std::shared_ptr<DnsSdPlugin> plugin,
                          std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> wallClock,
                          MdnsInstanceRoster::ListedDeviceIds listed) {
    auto service = std::make_shared<PlatformMdnsServiceImpl>(
        std::move(broadcastManager), std::move(clock), config, std::move(permission), std::move(saturation),
        std::move(plugin), std::move(scheduler), std::move(wallClock), AppLogger::discovery());
    service->setListedDeviceIds(std::move(listed));
    return service;
}

} // namespace tovrin
