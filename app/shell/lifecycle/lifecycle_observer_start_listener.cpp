/*
 * Waits for LAN discovery to report searching, then starts the lifecycle manager and hands the
 * pin-state probe its three questions. The constructor subscribes first and then feeds the current
 * state through the same path, so both an earlier and a later search reach onSearching(). That
 * method lets the first searching state through to start(), which sets the flag and drops the
 * subscription before it touches any service.
 */
#include "shell/lifecycle/lifecycle_observer_start_listener.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/lifecycle/app_lifecycle_manager.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"
#include "features/lan_discovery/domain/services/discovery_activity.h"
#include "features/synced_devices/domain/services/pin_state_probe_service.h"

namespace tovrin {

LifecycleObserverStartListener::LifecycleObserverStartListener(QObject* parent)
    : LifecycleObserverStartListener(
          sl().get<DiscoveryActivity>(), [] { return sl().get<AppLifecycleManager>(); },
          sl().get<DiscoveryRepository>(), sl().get<PinStateProbeService>(), parent) {}

LifecycleObserverStartListener::LifecycleObserverStartListener(std::shared_ptr<DiscoveryActivity> discoveryActivity,
                                                               ManagerProvider manager,
                                                               std::shared_ptr<DiscoveryRepository> discoveryRepository,
                                                               std::shared_ptr<PinStateProbeService> pinStateProbe,
                                                               QObject* parent)
    : QObject(parent), m_discoveryActivity(std::move(discoveryActivity)), m_manager(std::move(manager)),
      m_discoveryRepository(std::move(discoveryRepository)), m_pinStateProbe(std::move(pinStateProbe)),
      m_logger(AppLogger::lifecycle()) {
    // Without an activity nothing is subscribed, and isStarted() stays false for the life of the
    // object.
    if (!m_discoveryActivity) {
        return;
    }
    // Cancelled with this object, so no state arrives after it is gone.
    m_subscription =
        m_discoveryActivity->searchingChanges().listen([this](const bool& searching) { onSearching(searching); });
    // Must come after the subscription is stored: start() cancels m_subscription, and in the other
    // order it would cancel an empty one and leave the new one listening.
    onSearching(m_discoveryActivity->isSearching());
}

LifecycleObserverStartListener::~LifecycleObserverStartListener() = default;

void LifecycleObserverStartListener::onSearching(bool searching) {
    if (m_started || !searching) {
        return;
    }
    // A failing start must not escape into the constructor or the stream.
    runGuarded(QStringLiteral("LifecycleObserverStartListener"), [this] { start(); });
}

void LifecycleObserverStartListener::start() {
    // Set before any work, so a start that throws or returns early below is not repeated;
    // isStarted() then is true although the manager may not run.
    m_started = true;
    m_subscription.cancel();
    if (!m_manager || !m_discoveryRepository) {
        return;
    }
    // This call may create the manager. The local pointer keeps it alive until the probe's
    // callback holds its own copy.
    std::shared_ptr<AppLifecycleManager> manager = m_manager();
    if (!manager) {
        return;
    }
    manager->start();
    m_logger->i(QStringLiteral("AppLifecycleManager started after discovery active"), nullptr,
                QStringLiteral("LifecycleStartListener"));
    if (!m_pinStateProbe) {
        return;
    }
    // Asked at every probe tick, possibly after this listener is gone: they hold the services, not us.
    std::shared_ptr<DiscoveryRepository> repository = m_discoveryRepository;
    // The third callback needs both answers: in the foreground with discovery stopped it gives
    // false. The copied pointers keep the repository and manager alive as long as the callbacks
    // are kept.
    m_pinStateProbe->startPeriodic(
        [repository] { return repository->localAnnouncementId(); }, [repository] { return repository->currentPeers(); },
        [repository, manager] { return manager->isInForeground() && repository->isDiscoveryStarted(); });
}

} // namespace tovrin
