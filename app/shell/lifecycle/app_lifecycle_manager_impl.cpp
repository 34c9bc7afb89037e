/*
 * Turns application state changes into work for the network and keep-alive services. One
 * foreground flag in a shared core decides whether a change matters, so repeated reports of the
 * same side do nothing. Going away starts its tasks without waiting for them, while coming back is
 * a coroutine that takes its steps in order and signals at the end. That coroutine holds the
 * services but only a weak link to the core, so the manager can be destroyed while a return is
 * still running.
 */
#include "shell/lifecycle/app_lifecycle_manager_impl.h"

#include "core/infrastructure/foreground_task/foreground_task_manager.h"
#include "core/infrastructure/lifecycle/app_lifecycle_state_name.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/changelog_sync/domain/services/sync_request_handler.h"
#include "features/lan_discovery/domain/repositories/discovery_repository.h"
#include "features/lan_discovery/domain/services/discovery_activity.h"
#include "features/project_sharing/domain/repositories/initial_sync_repository.h"

namespace tovrin {

namespace {

const QString kLifecycleManagerTag = QStringLiteral("AppLifecycleManager");

// Takes its pointers by value so that they live in the coroutine frame, because the caller
// detaches the task and may be gone before it ends. A failed pause is logged here and goes no
// further.
QCoro::Task<void> pauseRefresh(std::shared_ptr<DiscoveryRepository> repository,
                               std::shared_ptr<CategorizedLogger> logger) {
    try {
        co_await repository->pauseDiscoveryRefresh();
    } catch (...) {
        logger->w(QStringLiteral("Failed to pause discovery refresh"), nullptr, LogError(std::current_exception()),
                  kLifecycleManagerTag);
    }
}

} // namespace

// What a foreground transition needs after it has suspended; it holds only a weak reference, so the
// manager may go while one is running.
struct AppLifecycleManagerCore {
    std::shared_ptr<CategorizedLogger> logger;
    std::shared_ptr<DiscoveryActivity> discoveryActivity;
    std::shared_ptr<DiscoveryRepository> discoveryRepository;
    std::shared_ptr<SyncRequestHandler> syncRequestHandler;
    std::shared_ptr<ForegroundTaskManager> foregroundTaskManager;
    std::shared_ptr<InitialSyncRepository> initialSyncRepository;
    // Starts as true, so a resumed state that arrives before the application was ever away does
    // nothing.
    bool inForeground = true;
    StreamController<Unit> resumedAfterSuspension;
};

// Five services are required and a missing one throws. The event source may be null: start() then
// subscribes to nothing, and the manager stays in its initial foreground state.
AppLifecycleManagerImpl::AppLifecycleManagerImpl(std::shared_ptr<AppLifecycleEvents> lifecycleEvents,
                                                 std::shared_ptr<DiscoveryActivity> discoveryActivity,
                                                 std::shared_ptr<DiscoveryRepository> discoveryRepository,
                                                 std::shared_ptr<SyncRequestHandler> syncRequestHandler,
                                                 std::shared_ptr<ForegroundTaskManager> foregroundTaskManager,
                                                 std::shared_ptr<InitialSyncRepository> initialSyncRepository)
    : m_core(std::make_shared<AppLifecycleManagerCore>()), m_lifecycleEvents(std::move(lifecycleEvents)) {
    if (!discoveryActivity || !discoveryRepository || !syncRequestHandler || !foregroundTaskManager ||
        !initialSyncRepository) {
        throw StateError(QStringLiteral("AppLifecycleManagerImpl needs all of its services"));
    }
    m_core->logger = AppLogger::lifecycle();
    m_core->discoveryActivity = std::move(discoveryActivity);
    m_core->discoveryRepository = std::move(discoveryRepository);
    m_core->syncRequestHandler = std::move(syncRequestHandler);
    m_core->foregroundTaskManager = std::move(foregroundTaskManager);
    m_core->initialSyncRepository = std::move(initialSyncRepository);
}

AppLifecycleManagerImpl::~AppLifecycleManagerImpl() = default;

// A second call returns at once, so there is never more than one subscription. No current state is
// read here; the manager acts from the first change it hears of.
void AppLifecycleManagerImpl::start() {
    if (m_started) {
        return;
    }
    if (m_lifecycleEvents) {
        // Our own subscription: it ends with this object, so the listener never sees a dead manager.
        m_lifecycleSubscription =
            m_lifecycleEvents->addListener([this](AppLifecycleState state) { onStateChange(state); });
    }
    // Set after the subscription, so if adding the listener throws, a later start() can try again.
    m_started = true;
    m_core->logger->i(QStringLiteral("Started lifecycle observation"), nullptr, kLifecycleManagerTag);
}

Stream<Unit> AppLifecycleManagerImpl::resumedAfterSuspension() const {
    return m_core->resumedAfterSuspension.stream();
}

// The flag flips when a transition begins, so this is already true while the steps of a return are
// still running.
bool AppLifecycleManagerImpl::isInForeground() const {
    return m_core->inForeground;
}

// Hidden and paused both lead to the background path, and whichever comes first does the work. For
// hidden, paused, resumed: hidden clears the flag, paused finds it cleared and returns, and
// resumed sets it and runs the return once.
void AppLifecycleManagerImpl::onStateChange(AppLifecycleState state) {
    m_core->logger->d(QStringLiteral("Lifecycle state changed"), Json{{"state", appLifecycleStateName(state)}},
                      kLifecycleManagerTag);
    switch (state) {
    case AppLifecycleState::resumed:
        // The core is passed as a weak pointer, so the detached transition does not keep it alive.
        detach(onForeground(m_core), QStringLiteral("AppLifecycleManager foreground transition"));
        break;
    case AppLifecycleState::inactive:
        break;
    case AppLifecycleState::hidden:
        onHidden();
        break;
    case AppLifecycleState::paused:
    case AppLifecycleState::detached:
        onBackground();
        break;
    }
}

void AppLifecycleManagerImpl::onBackground() {
    moveToBackground(QStringLiteral("App moved to background — starting keep-alive"), true);
}

void AppLifecycleManagerImpl::onHidden() {
    moveToBackground(QStringLiteral("App hidden — starting keep-alive (no transfer pause)"), false);
}

// withData changes only the log entry; the work is the same for both callers.
void AppLifecycleManagerImpl::moveToBackground(const QString& message, bool withData) {
    AppLifecycleManagerCore& core = *m_core;
    if (!core.inForeground) {
        return;
    }
    // Cleared before any task is started, so a further away state stops at the check above even
    // while those tasks are running.
    core.inForeground = false;
    if (withData) {
        core.logger->i(message,
                       Json{{"activeTask", core.foregroundTaskManager->activeTask()},
                            {"activeTransfer", core.initialSyncRepository->isTransferActive()}},
                       kLifecycleManagerTag);
    } else {
        core.logger->i(message, nullptr, kLifecycleManagerTag);
    }
    // Discovery that was not started has no refresh to pause. Both tasks are detached, so
    // background mode starts without waiting for the pause to finish.
    if (core.discoveryRepository->isDiscoveryStarted()) {
        detach(pauseRefresh(core.discoveryRepository, core.logger), QStringLiteral("pause discovery refresh"));
    }
    detach(core.foregroundTaskManager->startBackgroundMode(), QStringLiteral("start background mode"));
}

// Static and given a weak pointer, so nothing in it can touch the manager after a suspension. It
// ends at once when the core is gone or the application is already in the foreground.
QCoro::Task<void> AppLifecycleManagerImpl::onForeground(std::weak_ptr<AppLifecycleManagerCore> weakCore) {
    std::shared_ptr<AppLifecycleManagerCore> core = weakCore.lock();
    if (!core || core->inForeground) {
        co_return;
    }
    // Set before the first suspension, so another resumed state does not start a second run, while
    // a new away state is still acted on.
    core->inForeground = true;
    const auto logger = core->logger;
    logger->i(QStringLiteral("App moved to foreground — stopping keep-alive"), nullptr, kLifecycleManagerTag);

    // The services stay with this transition; the manager itself is only looked at again at the end.
    const auto discoveryActivity = core->discoveryActivity;
    const auto discoveryRepository = core->discoveryRepository;
    const auto syncRequestHandler = core->syncRequestHandler;
    const auto foregroundTaskManager = core->foregroundTaskManager;
    // Drops the only strong hold on the core before the first wait. Without this, a suspended
    // transition would keep the core alive after its manager had gone.
    core.reset();

    co_await foregroundTaskManager->stopBackgroundMode();

    if (discoveryRepository->isDiscoveryStarted()) {
        // A failed refresh is logged and the remaining steps still run. The other awaited calls
        // are not caught here, so an error from one of them ends the transition before the signal.
        try {
            co_await discoveryRepository->resumeDiscoveryRefresh();
        } catch (...) {
            logger->w(QStringLiteral("Failed to resume discovery refresh"), nullptr, LogError(std::current_exception()),
                      kLifecycleManagerTag);
        }
    }
    // Asked again: discovery may have stopped while the refresh ran.
    if (discoveryRepository->isDiscoveryStarted()) {
        const QString reason = QStringLiteral("foreground-resume");
        co_await discoveryRepository->ensureServerListening(reason);
    }
    // Done whether or not discovery runs; the check keeps a handler that is already listening from
    // being started twice.
    if (!syncRequestHandler->isListening()) {
        syncRequestHandler->start();
    }
    // The network may have changed while the application was away, so an active search is told to
    // look again without waiting for a change event.
    if (discoveryActivity->isSearching()) {
        co_await discoveryRepository->handleNetworkChanged();
    }
    logger->d(QStringLiteral("Foreground resume complete"), nullptr, kLifecycleManagerTag);

    // The waits above leave time for the manager to go or the application to be hidden. The lock
    // is empty in the first case and the flag is false in the second, and neither sends the
    // signal.
    core = weakCore.lock();
    if (core && core->inForeground) {
        core->resumedAfterSuspension.add(Unit{});
    }
}

} // namespace tovrin
