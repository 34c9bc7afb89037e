#pragma once

#include "core/infrastructure/lifecycle/app_lifecycle_events.h"
#include "core/infrastructure/lifecycle/app_lifecycle_manager.h"
#include "core/util/subscription.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class DiscoveryActivity;
class DiscoveryRepository;
class ForegroundTaskManager;
class InitialSyncRepository;
class SyncRequestHandler;
struct AppLifecycleManagerCore;

// Away (hidden, paused or detached): pauses discovery refresh and switches the keep-alive manager to
// background mode. Back (resumed): undoes that, then makes sure the WebSocket server listens, the sync
// request handler is subscribed and discovery has seen any network change. Each transition runs once
// per change of the foreground flag; inactive is transient and ignored.
class AppLifecycleManagerImpl final : public AppLifecycleManager {
public:
    AppLifecycleManagerImpl(std::shared_ptr<AppLifecycleEvents> lifecycleEvents,
                            std::shared_ptr<DiscoveryActivity> discoveryActivity,
                            std::shared_ptr<DiscoveryRepository> discoveryRepository,
                            std::shared_ptr<SyncRequestHandler> syncRequestHandler,
                            std::shared_ptr<ForegroundTaskManager> foregroundTaskManager,
                            std::shared_ptr<InitialSyncRepository> initialSyncRepository);
    ~AppLifecycleManagerImpl() override;
    AppLifecycleManagerImpl(const AppLifecycleManagerImpl&) = delete;
    AppLifecycleManagerImpl& operator=(const AppLifecycleManagerImpl&) = delete;

    void start() override;
    // Emitted at the end of a completed foreground transition, unless the application went away again
    // while it ran (the next return emits then).
    Stream<Unit> resumedAfterSuspension() const override;
    bool isInForeground() const override;

    bool isStarted() const { return m_started; }

private:
    void onStateChange(AppLifecycleState state);
    void onBackground();
    void onHidden();
    void moveToBackground(const QString& message, bool withData);
    static QCoro::Task<void> onForeground(std::weak_ptr<AppLifecycleManagerCore> weakCore);

    std::shared_ptr<AppLifecycleManagerCore> m_core;
    std::shared_ptr<AppLifecycleEvents> m_lifecycleEvents;
    Subscription m_lifecycleSubscription;
    bool m_started = false;
};

} // namespace tovrin
