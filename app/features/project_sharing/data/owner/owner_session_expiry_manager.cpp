/*
 * Watches the lifetime of one offer at a time with a single timer. When it fires, sharing is
 * either stopped at once through the callback or, if a joiner is present or data is streaming,
 * only marked in the shared session as expired.
 */
#include "features/project_sharing/data/owner/owner_session_expiry_manager.h"

#include "core/shared/logger/tagged_logger.h"
#include "core/util/json.h"
#include "features/project_sharing/data/owner/owner_sync_session.h"

namespace tovrin {

OwnerSessionExpiryManager::OwnerSessionExpiryManager(std::shared_ptr<OwnerSyncSession> session,
                                                     std::shared_ptr<Scheduler> scheduler,
                                                     std::shared_ptr<WallClock> clock,
                                                     std::shared_ptr<TaggedLogger> log, StopSharing stopSharing)
    : m_session(std::move(session)), m_scheduler(std::move(scheduler)), m_clock(std::move(clock)),
      m_log(std::move(log)), m_stopSharing(std::move(stopSharing)) {}

void OwnerSessionExpiryManager::start(const QrPayload& offer) {
    // Done before the check below, so an offer that is already over still disarms the timer of the
    // previous one.
    m_timer.cancel();
    const DateTime::Duration remaining = offer.timeRemaining(m_clock->now());
    if (remaining.count() <= 0) {
        return;
    }
    // Rounded up so the timer does not fire while the offer still has time: 1.2 ms left becomes 2
    // ms, where truncating would give 1 ms.
    const auto remainingMs = std::chrono::ceil<std::chrono::milliseconds>(remaining);
    m_log->i(QStringLiteral("Session expiry timer started"),
             Json{{"expiresInSeconds", std::chrono::duration_cast<std::chrono::seconds>(remaining).count()}});
    m_timer = m_scheduler->singleShot(remainingMs, [this] { onExpired(); });
}

void OwnerSessionExpiryManager::onExpired() {
    m_log->i(QStringLiteral("QR session expired"));
    const bool hasJoiner = m_session->joinerClientId.has_value();
    if (m_session->ownerIsStreaming || hasJoiner) {
        m_log->i(QStringLiteral("Active transfer or joiner connected — deferring cleanup"),
                 Json{{"ownerIsStreaming", m_session->ownerIsStreaming}, {"hasActiveJoiner", hasJoiner}});
        // The timer is not armed again, so from here the cleanup depends on this flag being read
        // when the transfer ends.
        m_session->expiredDuringTransfer = true;
        return;
    }
    m_log->i(QStringLiteral("No active streaming — stopping sharing now"));
    if (m_stopSharing) {
        m_stopSharing();
    }
}

} // namespace tovrin
