#pragma once

#include "core/util/subscription.h"

#include <QObject>

#include <functional>
#include <memory>

namespace tovrin {

class AppLifecycleManager;
class CategorizedLogger;
class DiscoveryActivity;
class DiscoveryRepository;
class PinStateProbeService;

// Starts the lifecycle manager and the periodic pin-state probe once LAN discovery is searching: at
// construction when it already is, otherwise at the first searching state that arrives while this
// object lives. Starts once, whatever discovery does afterwards.
class LifecycleObserverStartListener final : public QObject {
    Q_OBJECT

public:
    // Asked for only when starting, so the manager is created then and not before.
    using ManagerProvider = std::function<std::shared_ptr<AppLifecycleManager>()>;

    // Takes its services from the registry.
    explicit LifecycleObserverStartListener(QObject* parent = nullptr);
    LifecycleObserverStartListener(std::shared_ptr<DiscoveryActivity> discoveryActivity, ManagerProvider manager,
                                   std::shared_ptr<DiscoveryRepository> discoveryRepository,
                                   std::shared_ptr<PinStateProbeService> pinStateProbe, QObject* parent = nullptr);
    ~LifecycleObserverStartListener() override;

    bool isStarted() const { return m_started; }

private:
    void onSearching(bool searching);
    void start();

    std::shared_ptr<DiscoveryActivity> m_discoveryActivity;
    ManagerProvider m_manager;
    std::shared_ptr<DiscoveryRepository> m_discoveryRepository;
    std::shared_ptr<PinStateProbeService> m_pinStateProbe;
    std::shared_ptr<CategorizedLogger> m_logger;
    Subscription m_subscription;
    bool m_started = false;
};

} // namespace tovrin
