/*
 * Gives a dropped joiner a fixed time to come back and ends the transfer if the wait is not
 * cancelled. Starting only arms a timer; the timer's callback then changes the shared session and
 * reports the loss to the session's events and to the background notifier.
 */
#include "features/project_sharing/data/owner/owner_reconnect_manager.h"

#include "core/shared/logger/tagged_logger.h"
#include "core/util/json.h"
#include "features/project_sharing/data/owner/owner_sync_session.h"

namespace tovrin {

OwnerReconnectManager::OwnerReconnectManager(std::shared_ptr<OwnerSyncSession> session,
                                             std::shared_ptr<Scheduler> scheduler, std::shared_ptr<TaggedLogger> log,
                                             BackgroundNotifier notifyBackground)
    : m_session(std::move(session)), m_scheduler(std::move(scheduler)), m_log(std::move(log)),
      m_notifyBackground(std::move(notifyBackground)) {}

void OwnerReconnectManager::startReconnectWindow() {
    // A further drop replaces the running wait, so the joiner gets the full 120 seconds again, not
    // the remainder.
    m_timer.cancel();
    m_log->i(QStringLiteral("Reconnect window started"), Json{{"seconds", kWindow.count()}});
    m_timer = m_scheduler->singleShot(kWindow, [this] { onExpired(); });
}

void OwnerReconnectManager::onExpired() {
    m_log->i(QStringLiteral("Reconnect window expired — no joiner reconnected"));
    // A paused stream sees both flags cleared and ends.
    m_session->ownerIsStreaming = false;
    m_session->paused = false;
    m_session->emitEvent(JoinerDisconnectedEvent{QStringLiteral("Reconnect window expired")});
    if (m_notifyBackground) {
        m_notifyBackground(SyncErrorEvent{QStringLiteral("Transfer failed: joiner did not reconnect"), std::nullopt});
    }
}

} // namespace tovrin
