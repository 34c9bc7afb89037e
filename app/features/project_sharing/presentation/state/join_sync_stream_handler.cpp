/*
 * Runs one join attempt at a time. Items from the join's event stream go straight to the router
 * or, while events are paused, into a queue that is drained later in arrival order. A start, a
 * cancel and a clean-up each raise the generation number; stream items, queue drains and
 * completions keep the number they began with, which shows when they belong to an earlier attempt.
 * The connect deadline is armed with the stream, the approval wait by a separate call, and both
 * report through the emit callback. Credentials must be set before a start, which otherwise ends
 * in an error state.
 */
#include "features/project_sharing/presentation/state/join_sync_stream_handler.h"

#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/detach.h"
#include "core/util/event_loop.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "core/util/uncaught_error.h"
#include "core/util/wall_clock.h"
#include "features/project_sharing/domain/usecases/initial_sync_usecases.h"
#include "features/project_sharing/presentation/state/join_completion_handler.h"
#include "features/project_sharing/presentation/state/join_event_router.h"

#include <algorithm>

namespace tovrin {

namespace {

// Events that a later one of the same kind makes moot.
bool joinStreamSupersededKind(const std::variant<InitialSyncEvent, std::exception_ptr>& item) {
    const auto* event = std::get_if<InitialSyncEvent>(&item);
    // A stream error does not count as superseded, so a full queue gives up an event of these
    // kinds before it drops an error.
    return event != nullptr &&
           (std::holds_alternative<ChunkProgressEvent>(*event) || std::holds_alternative<TransferPausedEvent>(*event) ||
            std::holds_alternative<TransferResumedEvent>(*event) ||
            std::holds_alternative<ConnectionRetryingEvent>(*event) ||
            std::holds_alternative<ReconnectingEvent>(*event));
}

bool joinStreamIsProgress(const std::variant<InitialSyncEvent, std::exception_ptr>& item) {
    const auto* event = std::get_if<InitialSyncEvent>(&item);
    return event != nullptr && std::holds_alternative<ChunkProgressEvent>(*event);
}

// Both pointers are taken by value, so the coroutine keeps the use case and the log alive while it
// is suspended, even if the handler goes away meanwhile.
QCoro::Task<void> joinStreamCancelJoin(std::shared_ptr<CancelJoin> useCase, std::shared_ptr<TaggedLogger> log) {
    try {
        auto task = useCase->call(NoParams{});
        const FailureOr<Unit> result = co_await std::move(task);
        if (result.isLeft()) {
            log->w(QStringLiteral("Cancelling the join failed"), Json{{"error", result.left().errorMessage()}});
        }
    } catch (...) {
        log->w(QStringLiteral("Cancelling the join failed"), Json{}, LogError(std::current_exception()));
    }
}

} // namespace

JoinSyncStreamHandler::JoinSyncStreamHandler(Deps deps)
    : m_deps(std::move(deps)), m_log(AppLogger::tag(QStringLiteral("JoinProjectCubit"))) {
    m_router = std::make_unique<JoinEventRouter>(*this, m_deps.emit, m_deps.readState, m_deps.wallClock, m_log);
    // The token's own initialiser has run before this body starts. The weak copy expires with the
    // handler.
    const std::weak_ptr<int> alive = m_lifetime;
    m_completion = std::make_unique<JoinCompletionHandler>(
        JoinCompletionHandler::Deps{m_deps.completion, m_deps.featureFlags, m_deps.scheduler, m_deps.wallClock, m_log},
        m_deps.emit, [this, alive] {
            // Tested before this is touched, so a call that comes after the handler's end does
            // nothing.
            if (!alive.expired()) {
                cleanup();
            }
        });
}

// Defined here because the header only declares the router and completion types, which unique_ptr
// must see in full to delete them. The lifetime token is the last member and so is destroyed
// first: the weak copies have expired before the other members go.
JoinSyncStreamHandler::~JoinSyncStreamHandler() = default;

void JoinSyncStreamHandler::setCredentials(QString deviceId, QString deviceName, QString userId) {
    m_attempt.deviceId = std::move(deviceId);
    m_attempt.deviceName = std::move(deviceName);
    m_attempt.userId = std::move(userId);
}

void JoinSyncStreamHandler::setQrClockSkew(DateTime::Duration skew) {
    m_router->setQrClockSkew(skew);
}

bool JoinSyncStreamHandler::hasSubscription() const {
    // The subscription counts as running until the join is cancelled or forgotten, also when its stream has
    // ended with events still held.
    return m_running;
}

void JoinSyncStreamHandler::startSyncStream(const QrPayload& offer) {
    // Cleared first, so the early return for missing credentials leaves no join counted as
    // running.
    m_running = false;
    m_subscription.cancel();
    cancelApprovalTimer();
    cancelConnectionTimer();
    m_held.clear();
    m_paused = false;
    // The callbacks below keep this number. If it goes from 3 to 4 here, an item of the earlier
    // stream still carries 3 and is dropped in onStreamItem.
    const quint64 generation = ++m_generation;

    m_log->i(QStringLiteral("Connecting to owner via QR"),
             Json{{"ipAddress", offer.ipAddress}, {"port", offer.port}, {"projectId", offer.projectId}});
    if (!m_attempt.deviceId || !m_attempt.userId) {
        // The entry points set them; a join without them could only be refused by the owner.
        m_log->e(QStringLiteral("Sync stream error"), Json{}, LogError(QStringLiteral("Joiner credentials missing")));
        m_deps.emit(JoinProjectError{tr(QStringLiteral("userNotLoaded")), JoinProjectErrorCode::connectionFailed});
        return;
    }

    // A missing device name is passed on as an empty string, whereas the two ids were required
    // above.
    Stream<InitialSyncEvent> events = m_deps.connectAndJoin->call(
        ConnectAndJoinParams{offer, *m_attempt.deviceId, m_attempt.deviceName.value_or(QString()), *m_attempt.userId});
    m_running = true;
    m_subscription =
        events.listen([this, generation](const InitialSyncEvent& event) { onStreamItem(generation, event); },
                      [this, generation](std::exception_ptr error) { onStreamItem(generation, std::move(error)); });
    m_connectionTimer = m_deps.scheduler->singleShot(kConnectDeadline, [this] { onConnectDeadline(); });
}

void JoinSyncStreamHandler::onStreamItem(quint64 generation, HeldItem item) {
    if (generation != m_generation) {
        return;
    }
    // A non-empty queue also holds new items when no longer paused, because the drain runs only on
    // a later turn of the loop. With A and B held, a C that arrives between resume and drain must
    // line up behind B.
    if (m_paused || !m_held.empty()) {
        hold(std::move(item));
        return;
    }
    dispatch(item);
}

void JoinSyncStreamHandler::dispatch(const HeldItem& item) {
    if (const auto* event = std::get_if<InitialSyncEvent>(&item)) {
        m_router->route(*event);
    } else {
        // Errors wait in the same queue as events, so what arrived before an error is still routed
        // before it.
        onStreamError(std::get<std::exception_ptr>(item));
    }
}

void JoinSyncStreamHandler::hold(HeldItem item) {
    // Only the latest progress of a run of progress events matters.
    if (joinStreamIsProgress(item) && !m_held.empty() && joinStreamIsProgress(m_held.back())) {
        // Only the last entry is replaced. Progress, pause, progress stays three entries, since
        // merging across the pause would change the order.
        m_held.back() = std::move(item);
        return;
    }
    if (m_held.size() >= kMaxHeldEvents) {
        // At the limit the oldest superseded event goes, wherever it stands in the queue. If there
        // is none, a superseded newcomer is discarded, and otherwise the oldest item makes room,
        // so the queue never exceeds 256.
        const auto superseded = std::find_if(m_held.begin(), m_held.end(), joinStreamSupersededKind);
        if (superseded != m_held.end()) {
            m_held.erase(superseded);
        } else if (joinStreamSupersededKind(item)) {
            return;
        } else {
            if (!m_heldOverflowLogged) {
                // Not reset between joins, so the warning appears once in the handler's life.
                m_heldOverflowLogged = true;
                m_log->w(QStringLiteral("Too many join events held while waiting for the user — dropping the oldest"),
                         Json{{"held", static_cast<qint64>(m_held.size())}});
            }
            m_held.pop_front();
        }
    }
    m_held.push_back(std::move(item));
}

void JoinSyncStreamHandler::pauseEvents() {
    m_paused = true;
}

void JoinSyncStreamHandler::resumeEvents() {
    if (!m_paused) {
        return;
    }
    m_paused = false;
    if (m_held.empty()) {
        return;
    }
    // Held events follow on the next turn of the loop, as live ones would.
    const std::weak_ptr<int> alive = m_lifetime;
    const quint64 generation = m_generation;
    postToEventLoop(
        [this, alive, generation] {
            if (!alive.expired()) {
                drainHeld(generation);
            }
        },
        QStringLiteral("held join events"));
}

void JoinSyncStreamHandler::drainHeld(quint64 generation) {
    // Checked again before each item, because routing one may pause events, cancel the join or
    // start another. After a pause the rest stays queued for the next resume; after a cancel or
    // start the generation differs and the loop ends.
    while (!m_paused && !m_held.empty() && generation == m_generation) {
        // Taken out of the queue before it is dispatched, since the dispatch may clear the queue
        // and would destroy an item still in it.
        HeldItem item = std::move(m_held.front());
        m_held.pop_front();
        dispatch(item);
    }
}

void JoinSyncStreamHandler::onStreamError(const std::exception_ptr& error) {
    const QString text = describeException(error);
    m_log->e(QStringLiteral("Sync stream error"), Json{}, LogError(text));
    // The attempt is not stopped here, so it still counts as running and a later cancelSync also
    // cancels the session.
    m_deps.emit(JoinProjectError{tr(QStringLiteral("connectionErrorWithDetails"), {{QStringLiteral("error"), text}}),
                                 JoinProjectErrorCode::connectionFailed});
}

void JoinSyncStreamHandler::onConnectDeadline() {
    // The timer may fire after the join has moved on, for example while the owner is still
    // deciding, and must then leave it alone.
    if (!m_deps.readState().is<JoinProjectConnecting>()) {
        return;
    }
    m_log->w(QStringLiteral("Connection deadline exceeded — forcing timeout"));
    // A connection that comes later must neither replace this error nor keep the owner's code taken.
    abandonJoin();
    m_deps.emit(JoinProjectError{tr(QStringLiteral("joinErrorNetworkTimeout")), JoinProjectErrorCode::networkTimeout});
}

void JoinSyncStreamHandler::abandonJoin() {
    // Only a join this handler started is cancelled: the session is shared, and another screen may be
    // joining through it.
    const bool wasRunning = m_running;
    // This clears m_running, which is why the flag was read beforehand.
    stopAttempt();
    if (wasRunning) {
        runCancelJoin();
    }
}

void JoinSyncStreamHandler::runCancelJoin() {
    detach(joinStreamCancelJoin(m_deps.cancelJoin, m_log), QStringLiteral("cancel join"));
}

void JoinSyncStreamHandler::startApprovalTimer() {
    // Unlike the connect deadline, this callback does not look at the current state, so the timer
    // has to be cancelled once the owner has answered.
    m_approvalTimer = m_deps.scheduler->singleShot(kApprovalTimeout, [this] {
        m_log->w(QStringLiteral("Approval timeout — owner did not respond"));
        m_deps.emit(
            JoinProjectError{tr(QStringLiteral("connectionTimeoutError")), JoinProjectErrorCode::connectionFailed});
    });
}

void JoinSyncStreamHandler::cancelApprovalTimer() {
    m_approvalTimer.cancel();
}

void JoinSyncStreamHandler::cancelConnectionTimer() {
    m_connectionTimer.cancel();
}

void JoinSyncStreamHandler::cancelSync() {
    abandonJoin();
    // The credentials stay, so another join can start without setting them again.
    m_attempt.offer.reset();
    m_attempt.lastProgress.reset();
}

void JoinSyncStreamHandler::cleanup() {
    stopAttempt();
    // This also forgets the credentials; setCredentials must be called again before the next
    // start.
    m_attempt = JoinAttemptData{};
}

// Lets go of the running attempt's subscription, timers and held events; later events of it are stale.
void JoinSyncStreamHandler::stopAttempt() {
    m_running = false;
    m_subscription.cancel();
    cancelApprovalTimer();
    cancelConnectionTimer();
    m_held.clear();
    m_paused = false;
    ++m_generation;
}

void JoinSyncStreamHandler::completeJoin(const SyncCompleteEvent& event) {
    // The values are copied out of the attempt, so a clean-up that resets it cannot change them
    // under the running completion.
    JoinCompletionHandler::Completion completion{m_attempt.offer,           event,
                                                 m_attempt.projectId,       m_attempt.ownerDeviceId,
                                                 m_attempt.ownerDeviceName, m_attempt.syncStartTime};
    const std::weak_ptr<int> alive = m_lifetime;
    const quint64 generation = m_generation;
    // The token is tested first, so m_generation is not read from a destroyed handler. The
    // clean-up callback given to the completion handler raises the generation too, so this answers
    // false from then on.
    auto stillCurrent = [this, alive, generation] { return !alive.expired() && m_generation == generation; };
    detach(m_completion->handleSyncComplete(std::move(completion), std::move(stillCurrent)),
           QStringLiteral("join completion"));
}

} // namespace tovrin
