/*
 * Relays the event streams of the owner and joiner handlers to the callers and ties the foreground
 * task to them. Starting a side goes through restart, which makes a new outgoing stream, then the
 * handler's call, then startRelay, which connects the two. The relay callbacks give the task back
 * through releaseTask, so stopping or cancelling reaches it by way of the handler's stream ending.
 * The remaining calls are forwarded to the handler of their side. The object must be owned by a
 * shared_ptr, because the relays and coroutines take references to it.
 */
#include "features/project_sharing/data/repositories/initial_sync_repository_impl.h"

#include "core/infrastructure/foreground_task/foreground_task_manager.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/project_sharing/data/joiner/joiner_sync_handler.h"
#include "features/project_sharing/data/owner/owner_sync_handler.h"

namespace tovrin {

InitialSyncRepositoryImpl::InitialSyncRepositoryImpl(std::shared_ptr<ForegroundTaskManager> foregroundTasks,
                                                     std::shared_ptr<JoinerSyncHandler> joiner,
                                                     std::shared_ptr<OwnerSyncHandler> owner)
    : m_foregroundTasks(std::move(foregroundTasks)), m_joiner(std::move(joiner)), m_owner(std::move(owner)),
      m_log(AppLogger::tag(QStringLiteral("InitialSyncRepo"))) {}

InitialSyncRepositoryImpl::~InitialSyncRepositoryImpl() {
    m_ownerRelay.source.cancel();
    m_joinerRelay.source.cancel();
}

// Order matters: the old source is cut, the old outgoing stream closed, and only then is the new
// one put in the slot. The caller must start the handler and call startRelay afterwards.
std::shared_ptr<StreamController<InitialSyncEvent>> InitialSyncRepositoryImpl::restart(Relay& slot) {
    // Cut first, so that the end of the handler's earlier stream does not run the done callback of
    // the replaced relay.
    slot.source.cancel();
    // The stream of the earlier offer or join hears that it is over.
    if (slot.out && !slot.out->isClosed()) {
        slot.out->close();
    }
    slot.out = std::make_shared<StreamController<InitialSyncEvent>>();
    // A relay replaced in mid-transfer leaves holdsTask set, and the new one takes the task over.
    // Two offers in a row therefore start the task once, and one release ends it.
    if (!slot.holdsTask) {
        slot.holdsTask = true;
        detach(m_foregroundTasks->startTask(ForegroundTaskType::transfer), QStringLiteral("transfer task start"));
    }
    return slot.out;
}

void InitialSyncRepositoryImpl::releaseTask(Relay& slot) {
    // Makes a release repeatable: a completion followed by the end of the stream runs this twice
    // but stops the task once.
    if (!slot.holdsTask) {
        return;
    }
    // Cleared before the stop is launched, so a further call finds nothing to release.
    slot.holdsTask = false;
    detach(m_foregroundTasks->stopTask(), QStringLiteral("transfer task stop"));
}

void InitialSyncRepositoryImpl::startRelay(Relay& slot, const Stream<InitialSyncEvent>& source, const QString& side) {
    // The callbacks are stored in the slot's own subscription. A strong reference here would let
    // the repository keep itself alive.
    const std::weak_ptr<InitialSyncRepositoryImpl> weak = weak_from_this();
    const std::weak_ptr<StreamController<InitialSyncEvent>> weakOut = slot.out;
    // A plain pointer is enough because the slot is a member: the callbacks use it only after
    // current() has locked the repository.
    Relay* const target = &slot;
    // Only the relay's current stream may touch the task; a replaced one is already cut off.
    const auto current = [weak, weakOut, target]() -> std::shared_ptr<InitialSyncRepositoryImpl> {
        std::shared_ptr<InitialSyncRepositoryImpl> self = weak.lock();
        const std::shared_ptr<StreamController<InitialSyncEvent>> out = weakOut.lock();
        // A successful lock of the old stream does not prove it is current, since somebody may
        // still hold it after a restart. Comparing it with the slot's stream settles that.
        return self && out && target->out == out ? self : nullptr;
    };
    slot.source = source.listen(
        [current, target](const InitialSyncEvent& event) {
            // Held for the whole callback, so the repository outlives whatever a listener does in
            // response to the event.
            const std::shared_ptr<InitialSyncRepositoryImpl> self = current();
            if (!self) {
                return;
            }
            // The release comes before the event is passed on. If a listener starts a new share
            // from within add, restart finds the task free and takes it again; releasing
            // afterwards would take it from the new relay.
            if (std::holds_alternative<SyncCompleteEvent>(event) || std::holds_alternative<SyncErrorEvent>(event)) {
                self->releaseTask(*target);
            }
            if (!target->out->isClosed()) {
                target->out->add(event);
            }
        },
        [current, target, side](std::exception_ptr error) {
            const std::shared_ptr<InitialSyncRepositoryImpl> self = current();
            if (!self) {
                return;
            }
            // Only the task is released here. The outgoing stream stays open until the source ends
            // or restart replaces it.
            self->releaseTask(*target);
            QString text = QStringLiteral("unknown error");
            // An exception_ptr can be read only by rethrowing it. Something not derived from
            // std::exception keeps the text "unknown error".
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& thrown) {
                text = QString::fromUtf8(thrown.what());
            } catch (...) {
            }
            self->m_log->w(QStringLiteral("Transfer stream failed"), Json{{"side", side}, {"error", text}});
        },
        [current, target]() {
            const std::shared_ptr<InitialSyncRepositoryImpl> self = current();
            if (!self) {
                return;
            }
            // A stop or a cancel ends the stream without a completion: the task goes as well.
            self->releaseTask(*target);
            // Reached for the current stream only, so a late end of a replaced source cannot close
            // its successor.
            target->out->close();
        });
}

// ---- owner ----

Stream<InitialSyncEvent> InitialSyncRepositoryImpl::listenForJoiner(const QrPayload& offer) {
    m_log->d(QStringLiteral("Listening for joiner"), Json{{"project", offer.projectId}});
    // Runs before the handler is called, because the probe below needs the new stream to look at.
    const std::shared_ptr<StreamController<InitialSyncEvent>> out = restart(m_ownerRelay);
    // The probe is handed to the owner handler; a weak reference keeps it from prolonging the
    // stream's life.
    const std::weak_ptr<StreamController<InitialSyncEvent>> weakOut = out;
    // The share dialog listens to what is handed out here, not to the handler's stream.
    const Stream<InitialSyncEvent> source = m_owner->listenForJoiner([weakOut] {
        const std::shared_ptr<StreamController<InitialSyncEvent>> watched = weakOut.lock();
        // The relay itself listens on the handler's stream, so that stream would seem watched even
        // with no dialog. Only a listener on the outgoing stream counts, and a replaced stream is
        // closed and answers false.
        return watched && !watched->isClosed() && watched->hasListener();
    });
    startRelay(m_ownerRelay, source, QStringLiteral("owner"));
    return out->stream();
}

QCoro::Task<FailureOr<QrPayload>> InitialSyncRepositoryImpl::generateQrPayload(QString ownerDeviceId,
                                                                               QString ownerDeviceName,
                                                                               QString projectId, QString projectName) {
    // Lives in the coroutine frame and keeps the repository, and with it the handler, alive until
    // the awaited call returns. The coroutines below do the same.
    const std::shared_ptr<InitialSyncRepositoryImpl> self = shared_from_this();
    m_log->d(QStringLiteral("Generating QR payload"), Json{{"projectId", projectId}});
    auto generating = m_owner->generateQrPayload(std::move(ownerDeviceId), std::move(ownerDeviceName),
                                                 std::move(projectId), std::move(projectName));
    co_return co_await std::move(generating);
}

QCoro::Task<FailureOr<Unit>> InitialSyncRepositoryImpl::stopSharing() {
    const std::shared_ptr<InitialSyncRepositoryImpl> self = shared_from_this();
    m_log->d(QStringLiteral("Stopping sharing"));
    // Not graceful, so an admitted joiner is told that the transfer stopped. The foreground task
    // is left to the relay, which gives it back when the owner's stream ends.
    auto stopping = m_owner->stopSharing(false);
    co_return co_await std::move(stopping);
}

bool InitialSyncRepositoryImpl::isTransferActive() const {
    return m_owner->isTransferActive();
}

Stream<InitialSyncEvent> InitialSyncRepositoryImpl::backgroundSyncNotifications() const {
    return m_owner->backgroundSyncNotifications();
}

// ---- joiner ----

FailureOr<QrPayload> InitialSyncRepositoryImpl::parseQrCode(const QString& text) {
    m_log->d(QStringLiteral("Parsing QR code"));
    return m_joiner->parseQrCode(text);
}

Stream<InitialSyncEvent> InitialSyncRepositoryImpl::connectAndJoin(const QrPayload& offer, QString deviceId,
                                                                   QString deviceName, QString userId) {
    m_log->d(QStringLiteral("Connecting and joining"), Json{{"project", offer.projectId}});
    // Uses the joiner's own slot, so starting a join leaves the owner's stream and its holdsTask
    // flag untouched.
    const std::shared_ptr<StreamController<InitialSyncEvent>> out = restart(m_joinerRelay);
    const Stream<InitialSyncEvent> source =
        m_joiner->connectAndJoin(std::move(deviceId), std::move(deviceName), std::move(userId), offer);
    startRelay(m_joinerRelay, source, QStringLiteral("joiner"));
    return out->stream();
}

QCoro::Task<FailureOr<Unit>> InitialSyncRepositoryImpl::confirmReadyToReceive() {
    const std::shared_ptr<InitialSyncRepositoryImpl> self = shared_from_this();
    m_log->d(QStringLiteral("Confirming ready to receive"));
    auto confirming = m_joiner->confirmReadyToReceive();
    co_return co_await std::move(confirming);
}

QCoro::Task<FailureOr<Unit>> InitialSyncRepositoryImpl::cancelJoin() {
    const std::shared_ptr<InitialSyncRepositoryImpl> self = shared_from_this();
    m_log->d(QStringLiteral("Cancelling join"));
    // As with stopSharing, the task is not released here but when the joiner's stream ends.
    auto cancelling = m_joiner->cancelJoin();
    co_return co_await std::move(cancelling);
}

std::shared_ptr<InitialSyncRepository>
createInitialSyncRepository(std::shared_ptr<ForegroundTaskManager> foregroundTasks,
                            std::shared_ptr<JoinerSyncHandler> joiner, std::shared_ptr<OwnerSyncHandler> owner) {
    return std::make_shared<InitialSyncRepositoryImpl>(std::move(foregroundTasks), std::move(joiner), std::move(owner));
}

} // namespace tovrin
