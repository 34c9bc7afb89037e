/*
 * Builds and tears down the back-end, publishes this device and keeps the books on remote
 * instances. The publishing methods note the own device id first, so that isOwnName can filter our
 * own service, then hand freshly built TXT attributes to the advertiser. On the receiving side the
 * roster and the lost-service debounce call back into forgetInstance, which empties the
 * per-instance containers that holdsAnythingAbout looks through. A new container of that kind has
 * to be added to both, or the roster loses track of what is held.
 */
#include "features/lan_discovery/data/mdns/platform_mdns_service_impl.h"

#include "core/domain/services/runtime/clock.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/data/mdns/mdns_broadcast_manager.h"
#include "features/lan_discovery/domain/announcement/mdns_announcement_parser.h"

#include <algorithm>
#include <iterator>

namespace tovrin {

// Each function holds its own shared pointer, so the manager lives at least as long as the
// Advertiser. The lambdas are plain functions that pass on the manager's task, not coroutines, so
// no suspended frame depends on their captures.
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

// The parameters are moved into members first, and the later initialisers read the members, not
// the emptied parameters. This relies on the declaration order in the class. Only `start` decides
// whether the given advertiser is used, so one that sets it has to fill in the other functions
// too.
PlatformMdnsServiceImpl::PlatformMdnsServiceImpl(
    std::shared_ptr<MdnsBroadcastManager> broadcastManager, std::shared_ptr<Clock> clock, MdnsPlatformConfig config,
    std::shared_ptr<LocalNetworkPermissionState> permission, std::shared_ptr<MdnsSaturationState> saturation,
    std::shared_ptr<DnsSdPlugin> plugin, std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> wallClock,
    std::shared_ptr<CategorizedLogger> logger, Advertiser advertiser, int instanceLimit)
    : m_broadcastManager(std::move(broadcastManager)), m_clock(std::move(clock)), m_config(config),
      m_permission(std::move(permission)), m_saturation(std::move(saturation)), m_plugin(std::move(plugin)),
      m_scheduler(std::move(scheduler)), m_wallClock(std::move(wallClock)), m_log(std::move(logger)),
      m_advertiser(advertiser.start ? std::move(advertiser) : Advertiser::of(m_broadcastManager)),
      m_lostDebounce(ServiceLostDebounceManager::kPlatformDelay, m_lost, m_scheduler, m_log),
      m_roster([this](const QString& name) { return deviceIdsOf(name); },
               [this](const QString& name) { return m_lostDebounce.attributeCache().contains(name); },
               [this](const QString& name) { return forgetInstance(name); }, m_scheduler, m_log, instanceLimit) {
    // A service that left the browse for good is forgotten altogether.
    m_lostDebounce.setOnGone([this](const QString& name) {
        // forgetInstance does not touch the roster, so the entry there is removed separately.
        forgetInstance(name);
        m_roster.remove(name);
    });
}

// The alive flag falls before the completers are released, because completing one may resume its
// coroutine at once, and that coroutine must already see the flag down.
PlatformMdnsServiceImpl::~PlatformMdnsServiceImpl() {
    *m_alive = false;
    // A pending stop confirmation is released, so the coroutine waiting on it ends (and finds us gone).
    if (m_stopConfirmation && !m_stopConfirmation->isCompleted()) {
        m_stopConfirmation->complete();
    }
    // Same release for whoever waits on this completer. The isCompleted() test keeps it from being
    // completed twice.
    if (m_inFlight && !m_inFlight->isCompleted()) {
        m_inFlight->complete();
    }
}

// Reads the wall clock, a different source from utcNow(); times taken from one should not be
// compared with the other.
DateTime PlatformMdnsServiceImpl::now() const {
    return m_wallClock->now();
}

// Time base for the TXT age: m_lastParsedAt is measured against this.
DateTime PlatformMdnsServiceImpl::utcNow() const {
    return m_clock->now().toUtc();
}

// Two kinds of container are searched. Those keyed by normalized name are asked directly; the
// suffixed names, the queue and the retry counts hold raw names, so each entry is stripped before
// comparing. Slots are left out, so a request in flight does not keep an instance alive. Retry
// timers need no look of their own, as scheduleResolveRetry records a count with each.
bool PlatformMdnsServiceImpl::holdsAnythingAbout(const QString& normalizedName) const {
    const auto isNamed = [&normalizedName](const QString& name) {
        return MdnsTxtProcessor::stripCollisionSuffix(name) == normalizedName;
    };
    return m_lostDebounce.attributeCache().contains(normalizedName) || m_lostDebounce.isPending(normalizedName) ||
           m_browsed.contains(normalizedName) || m_unanswered.contains(normalizedName) ||
           m_lastParsedAt.contains(normalizedName) || m_collisionLogAt.contains(normalizedName) ||
           m_malformedCounts.contains(normalizedName) || m_malformedWindowStart.contains(normalizedName) ||
           std::any_of(m_suffixedResolved.cbegin(), m_suffixedResolved.cend(), isNamed) ||
           std::any_of(m_resolveQueue.cbegin(), m_resolveQueue.cend(), isNamed) ||
           std::any_of(m_retryCounts.keyBegin(), m_retryCounts.keyEnd(), isNamed);
}

bool PlatformMdnsServiceImpl::forgetInstance(const QString& normalizedName) {
    // Asked before anything is removed; afterwards the answer would be lost.
    const bool held = holdsAnythingAbout(normalizedName);
    const auto isNamed = [&normalizedName](const QString& name) {
        return MdnsTxtProcessor::stripCollisionSuffix(name) == normalizedName;
    };
    m_lostDebounce.forget(normalizedName);
    m_browsed.remove(normalizedName);
    m_unanswered.remove(normalizedName);
    m_lastParsedAt.remove(normalizedName);
    m_collisionLogAt.remove(normalizedName);
    m_malformedCounts.remove(normalizedName);
    m_malformedWindowStart.remove(normalizedName);
    m_suffixedResolved.removeIf(isNamed);
    m_resolveQueue.removeIf(isNamed);
    // Retries go by the name they were asked for: the instance's own and its collision-suffixed ones.
    for (const QString& name : m_retryCounts.keys()) {
        // keys() returned a separate list, so removing from the hash does not disturb the loop.
        if (isNamed(name)) {
            m_retryCounts.remove(name);
        }
    }
    std::erase_if(m_retryTimers, [&isNamed](const auto& entry) { return isNamed(entry.first); });
    // A resolve in flight runs out on its own: its answer finds the instance unknown.
    return held;
}

// Up to two ids: the one from the cached TXT, then the one read from the service name. They may be
// equal, and the first may be empty if the TXT had no "device_id".
QStringList PlatformMdnsServiceImpl::deviceIdsOf(const QString& normalizedName) const {
    QStringList ids;
    const MdnsAttributeCache& cache = m_lostDebounce.attributeCache();
    if (const auto cached = cache.constFind(normalizedName); cached != cache.cend()) {
        ids.append(cached->value(QStringLiteral("device_id")));
    }
    if (const std::optional<QString> named = MdnsAnnouncementParser::deviceIdFromServiceName(normalizedName)) {
        ids.append(*named);
    }
    return ids;
}

// The largest single size, not the sum: 5 cached and 3 browsed services give 5. Slots are not
// counted, being limited by kMaxResolvesInFlight.
int PlatformMdnsServiceImpl::largestInstanceMap() const {
    const qsizetype sizes[] = {m_lostDebounce.attributeCache().size(),
                               m_browsed.size(),
                               m_suffixedResolved.size(),
                               m_resolveQueue.size(),
                               m_unanswered.size(),
                               m_retryCounts.size(),
                               static_cast<qsizetype>(m_retryTimers.size()),
                               m_lastParsedAt.size(),
                               m_collisionLogAt.size(),
                               m_malformedCounts.size(),
                               m_malformedWindowStart.size()};
    return static_cast<int>(*std::max_element(std::begin(sizes), std::end(sizes)));
}

// A device id "abc" gives "velk-sync-abc". The id has to stay part of the name, as isOwnName
// recognises our own service by it.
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

// A QCoro task runs at once up to its first suspension, and `info` is read in full before the
// co_await. The caller's object therefore need not outlive the call.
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

// Passes force as false, in contrast to reannounceOnNetworkChange, which passes true with
// otherwise the same arguments.
QCoro::Task<void> PlatformMdnsServiceImpl::updateAnnouncement(const LocalDeviceInfo& info) {
    noteOwnDevice(info);
    m_log->i(QStringLiteral("updateAnnouncement called"),
             Json{{"pinnedDeviceId", pinnedDeviceIdJson(info)}, {"isAnnouncing", m_advertiser.isAnnouncing()}});
    auto update = m_advertiser.update(MdnsTxtProcessor::buildAttributes(info, *m_clock), instanceNameOf(info),
                                      info.wsPort(), false);
    co_await std::move(update);
}

// The id is dropped before the stop is awaited; from then on isOwnName matches nothing.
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
    // The burst is armed before the advert update is awaited, so asking the peers again does not
    // wait for it. If a burst is already running, this one is swallowed.
    if (m_discovering) {
        scheduleResolveBurst(QStringLiteral("network-change"));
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
    // Built with the default advertiser, which wraps the broadcast manager, and the default
    // instance limit.
    auto service = std::make_shared<PlatformMdnsServiceImpl>(
        std::move(broadcastManager), std::move(clock), config, std::move(permission), std::move(saturation),
        std::move(plugin), std::move(scheduler), std::move(wallClock), AppLogger::discovery());
    service->setListedDeviceIds(std::move(listed));
    return service;
}

} // namespace tovrin
