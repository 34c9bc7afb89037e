/*
 * Puts the foreground operations in order and logs them, while doing no platform work. A public
 * operation passes its body to queue, which has runTransition execute it serially through
 * runMarked and wraps the resulting task in neverFail, where a failure becomes a warning. The
 * flags live in a state object that the bodies share by shared_ptr; only initialize and runMarked
 * write to it. Lifecycle changes bypass the queue: a listener registered by initialize logs them
 * directly.
 */
#include "core/infrastructure/foreground_task/foreground_task_manager_impl.h"

#include "core/infrastructure/lifecycle/app_lifecycle_state_name.h"
#include "core/infrastructure/platform/device_info_service.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

namespace {

const QString kForegroundTaskTag = QStringLiteral("ForegroundTaskManager");

} // namespace

// Shared with queued bodies, which may still run after the manager is gone.
struct ForegroundTaskManagerState {
    // Nothing sets this flag, backgroundMode or pairedKeepAlive, so their getters return false
    // even after a start operation has completed.
    bool activeTask = false;
    bool backgroundMode = false;
    bool pairedKeepAlive = false;
    // True only while runMarked is executing a body; work still waiting in the queue does not set
    // it.
    bool transitionRunning = false;
    bool backgroundModeUnsupported = false;
    bool taskServiceUnsupported = false;
};

namespace {

using StatePtr = std::shared_ptr<ForegroundTaskManagerState>;

} // namespace

ForegroundTaskManagerImpl::ForegroundTaskManagerImpl(std::shared_ptr<AppLifecycleEvents> lifecycleEvents)
    : m_state(std::make_shared<ForegroundTaskManagerState>()), m_logger(AppLogger::appLifecycle()),
      m_lifecycleEvents(std::move(lifecycleEvents)) {}

ForegroundTaskManagerImpl::~ForegroundTaskManagerImpl() = default;

void ForegroundTaskManagerImpl::initialize() {
    // Neither a background service nor a keep-awake lock exists on the desktop.
    m_state->backgroundModeUnsupported = true;
    m_state->taskServiceUnsupported = true;
    // A repeated call with an active subscription registers no second listener; without lifecycle
    // events only the two flags are set.
    if (m_lifecycleEvents && !m_lifecycleSubscription.isActive()) {
        // The subscription is ours and ends with us, so the listener never outlives this object.
        m_lifecycleSubscription =
            m_lifecycleEvents->addListener([this](AppLifecycleState state) { didChangeAppLifecycleState(state); });
    }
}

bool ForegroundTaskManagerImpl::activeTask() const {
    return m_state->activeTask;
}

bool ForegroundTaskManagerImpl::backgroundMode() const {
    return m_state->backgroundMode;
}

bool ForegroundTaskManagerImpl::pairedKeepAlive() const {
    return m_state->pairedKeepAlive;
}

bool ForegroundTaskManagerImpl::transitionRunning() const {
    return m_state->transitionRunning;
}

bool ForegroundTaskManagerImpl::backgroundModeUnsupported() const {
    return m_state->backgroundModeUnsupported;
}

bool ForegroundTaskManagerImpl::taskServiceUnsupported() const {
    return m_state->taskServiceUnsupported;
}

void ForegroundTaskManagerImpl::didChangeAppLifecycleState(AppLifecycleState state) {
    m_logger->i(QStringLiteral("App lifecycle: ") + appLifecycleStateName(state), Json{{"platform", platformName()}},
                kForegroundTaskTag);
}

namespace {

// Both parameters are taken by value so that the coroutine frame owns them: the closure must
// survive the co_await, and the state must still exist for the reset afterwards.
QCoro::Task<void> runMarked(StatePtr state, std::function<QCoro::Task<void>()> body) {
    state->transitionRunning = true;
    try {
        co_await body();
    } catch (...) {
        // Reset before rethrowing, or the flag would stay true after a failed body and the next
        // runTransition would log a wait that is not happening.
        state->transitionRunning = false;
        throw;
    }
    state->transitionRunning = false;
}

// Callers of the public operations rely on them never failing; a failure is only logged.
QCoro::Task<void> neverFail(QCoro::Task<void> task, std::shared_ptr<CategorizedLogger> logger, QString name) {
    try {
        // The exception surfaces at this co_await, so catching it here lets the caller's task
        // finish normally. The logger and name are copies and stay valid without the manager.
        co_await std::move(task);
    } catch (...) {
        logger->w(QStringLiteral("Foreground task transition failed"), Json{{"operation", name}},
                  LogError(std::current_exception()), kForegroundTaskTag);
    }
}

// No body changes a mode flag here: the facility behind each is missing on this platform, whether or
// not initialize has said so yet.
QCoro::Task<void> taskServiceBody(StatePtr state) {
    // Both paths end without suspending or changing state; the co_return is also what makes this
    // function a coroutine.
    if (state->taskServiceUnsupported) {
        co_return;
    }
}

QCoro::Task<void> backgroundModeBody(StatePtr state) {
    if (state->backgroundModeUnsupported) {
        co_return;
    }
}

} // namespace

QCoro::Task<void> ForegroundTaskManagerImpl::runTransition(const QString& name,
                                                           std::function<QCoro::Task<void>()> body) {
    // The flag only decides whether to log; m_queue does the ordering. If one body is suspended
    // when "stop task" arrives, the line reads "Queueing stop task" and the call is queued either
    // way.
    if (m_state->transitionRunning) {
        m_logger->d(QStringLiteral("Queueing ") + name +
                        QStringLiteral(" — another foreground task transition is in progress"),
                    nullptr, kForegroundTaskTag);
    }
    StatePtr state = m_state;
    return m_queue.run<void>([state, body = std::move(body)]() { return runMarked(state, body); });
}

QCoro::Task<void> ForegroundTaskManagerImpl::queue(const QString& name, std::function<QCoro::Task<void>()> body) {
    return neverFail(runTransition(name, std::move(body)), m_logger, name);
}

QCoro::Task<void> ForegroundTaskManagerImpl::startTask(ForegroundTaskType type) {
    // The type only chooses the notification of a background service, which this platform lacks.
    static_cast<void>(type);
    StatePtr state = m_state;
    // The lambda is no coroutine itself: it copies state into the frame of taskServiceBody, so the
    // task does not depend on the lambda's captures.
    return queue(QStringLiteral("start task"), [state] { return taskServiceBody(state); });
}

QCoro::Task<void> ForegroundTaskManagerImpl::stopTask() {
    StatePtr state = m_state;
    return queue(QStringLiteral("stop task"), [state] { return taskServiceBody(state); });
}

QCoro::Task<void> ForegroundTaskManagerImpl::startBackgroundMode() {
    StatePtr state = m_state;
    return queue(QStringLiteral("start background mode"), [state] { return backgroundModeBody(state); });
}

QCoro::Task<void> ForegroundTaskManagerImpl::stopBackgroundMode() {
    StatePtr state = m_state;
    return queue(QStringLiteral("stop background mode"), [state] { return backgroundModeBody(state); });
}

QCoro::Task<void> ForegroundTaskManagerImpl::startPairedKeepAlive() {
    StatePtr state = m_state;
    // The keep-alive depends on taskServiceUnsupported, like startTask, and not on the background
    // mode flag.
    return queue(QStringLiteral("start paired keep-alive"), [state] { return taskServiceBody(state); });
}

QCoro::Task<void> ForegroundTaskManagerImpl::stopPairedKeepAlive() {
    StatePtr state = m_state;
    return queue(QStringLiteral("stop paired keep-alive"), [state] { return taskServiceBody(state); });
}

} // namespace tovrin
