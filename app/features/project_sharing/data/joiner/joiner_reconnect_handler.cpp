/*
 * Brings a broken connection to the owner back, or ends the join when that fails. The end of a
 * connection enters at onConnectionClosed, which either stops, reports the owner as gone, or
 * detaches attemptReconnect; that loop pauses, dials through tryOnce, and leaves the rest to the
 * processor and the session. The session is shared with other parts and can change at every
 * co_await, so the generation captured at the start is checked again after the waits. setOffer has
 * to come first, since without an offer there is no address to dial.
 */
#include "features/project_sharing/data/joiner/joiner_reconnect_handler.h"

#include "core/domain/services/runtime/retry_jitter.h"
#include "core/error/timeout_exception.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/domain/services/lan_dialer.h"
#include "features/project_sharing/data/joiner/joiner_chunk_processor.h"

#include <QWebSocket>

#include <cmath>

namespace tovrin {

JoinerReconnectHandler::JoinerReconnectHandler(std::shared_ptr<JoinerSyncSession> session,
                                               std::shared_ptr<JoinerChunkProcessor> processor,
                                               std::shared_ptr<LanDialer> dialer, std::shared_ptr<Scheduler> scheduler,
                                               std::shared_ptr<const WallClock> wallClock,
                                               std::shared_ptr<RetryJitter> jitter, std::shared_ptr<TaggedLogger> log,
                                               AdoptChannel adopt)
    : m_session(std::move(session)), m_processor(std::move(processor)), m_dialer(std::move(dialer)),
      m_scheduler(std::move(scheduler)), m_wallClock(std::move(wallClock)), m_jitter(std::move(jitter)),
      m_log(std::move(log)), m_adopt(std::move(adopt)) {}

void JoinerReconnectHandler::setOffer(QrPayload offer, QString deviceId) {
    m_offer = std::move(offer);
    m_deviceId = std::move(deviceId);
}

// The draw spreads the pause around a doubling base: 0.5 gives exactly 2000, 4000 and 8000 ms for
// attempts 1 to 3, while attempt 1 ranges from 1200 ms to just under 2800 ms. Attempts count from
// 1; the exponent is attempt − 1.
std::chrono::milliseconds JoinerReconnectHandler::delayFor(int attempt, double draw) {
    const double factor = std::ldexp(1.0, attempt - 1) * static_cast<double>(kBaseDelay.count()) * (0.6 + 0.8 * draw);
    return std::chrono::milliseconds(std::llround(factor));
}

// True while the join that captured this generation still owns the session and has a listener to
// report to. A differing number means another join has taken the session over, and the old
// coroutine must not touch it.
bool JoinerReconnectHandler::joinGoesOn(quint64 generation) const {
    const JoinerSyncSession& session = *m_session;
    return session.generation == generation && session.events && !session.events->isClosed() && !session.ended &&
           !session.ownerShutdown;
}

void JoinerReconnectHandler::onConnectionClosed() {
    JoinerSyncSession& session = *m_session;
    m_log->i(QStringLiteral("WebSocket closed"), Json{{"ownerShutdown", session.ownerShutdown}});
    // The processor hears of the closed connection before any of the early returns below, so it is
    // told even when no reconnect follows.
    if (session.channel) {
        m_processor->connectionClosed(session.channel->name());
    }
    if (session.ownerShutdown) {
        m_log->i(QStringLiteral("Owner explicitly stopped — skipping reconnect"));
        return;
    }
    if (session.ended) {
        // The failure or the completion that ended the join was reported already.
        m_log->d(QStringLiteral("Join already ended — skipping reconnect"));
        return;
    }
    // Before acceptance there is no transfer to resume, so the loss is reported at once instead of
    // being retried.
    if (!session.accepted || !m_offer) {
        session.raise(OwnerDisconnectedEvent{QStringLiteral("Connection closed")});
        return;
    }
    m_log->i(QStringLiteral("Transfer in progress — attempting auto-reconnect"));
    // The receive timer waits while the owner is being reached again.
    m_processor->cancelChunkTimer();
    detach(attemptReconnect(), QStringLiteral("joiner reconnect"));
}

QCoro::Task<void> JoinerReconnectHandler::attemptReconnect() {
    // Nobody awaits this coroutine, so it holds its own reference to keep the handler alive across
    // the pauses.
    const auto self = shared_from_this();
    if (!m_offer) {
        co_return;
    }
    const quint64 generation = m_session->generation;
    // Taken once: a later join puts its own waits into the session, and this loop must keep to
    // those of its own join.
    const std::shared_ptr<StoppableWaits> waits = m_session->waits;
    const DateTime deadline = m_wallClock->now().add(kWindow);
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        const std::chrono::milliseconds delay = delayFor(attempt, m_jitter->next());
        // The whole pause has to fit into the window. With 115 s gone and a pause of 6 s, 121 s
        // exceeds 120 s, so the loop ends now and goes to the same failure path as after the last
        // attempt.
        if (m_wallClock->now().add(delay).isAfter(deadline)) {
            m_log->w(QStringLiteral("Reconnect window elapsed — giving up before attempt %1").arg(attempt),
                     Json{{"windowSeconds", kWindow.count()}, {"attempt", attempt}});
            break;
        }
        m_session->raise(ReconnectingEvent{attempt, kMaxAttempts});
        m_log->d(QStringLiteral("Reconnect attempt %1 — waiting %2ms").arg(attempt).arg(delay.count()));
        if (waits) {
            auto pausing = waits->delay(delay);
            if (co_await std::move(pausing) == WaitOutcome::stopped) {
                co_return;
            }
        } else {
            auto pausing = m_scheduler->delay(delay);
            co_await std::move(pausing);
        }
        if (!joinGoesOn(generation) || m_session->filesComplete) {
            co_return;
        }
        auto trying = tryOnce(attempt, generation);
        if (co_await std::move(trying)) {
            co_return;
        }
        // Checked after the last failed attempt too; otherwise the failure path below could report
        // a loss to, and end, a join that is not this one.
        if (!joinGoesOn(generation)) {
            co_return;
        }
    }
    m_log->w(QStringLiteral("All reconnect attempts exhausted"));
    m_session->raise(OwnerDisconnectedEvent{QStringLiteral("Connection lost — could not reconnect")});
    // A snapshot cut short is never kept: the earlier copy comes back.
    auto ending = m_processor->endJoinAfterFailure();
    co_await std::move(ending);
}

// Returns true when the loop must stop, which covers both a resume request sent and a join that is
// over; false means the next attempt may follow.
QCoro::Task<bool> JoinerReconnectHandler::tryOnce(int attempt, quint64 generation) {
    // Copied because setOffer can replace the member while this coroutine is suspended.
    const QrPayload offer = *m_offer;
    std::unique_ptr<QWebSocket> socket;
    try {
        // The dialer aborts and frees a connection that did not open in time: nothing is left half-open.
        auto dialling = m_dialer->connectWebSocket(offer.wsUrl(), kTryTimeout);
        socket = co_await std::move(dialling);
    } catch (const TimeoutException&) {
        m_log->w(QStringLiteral("Reconnect attempt %1 timed out").arg(attempt));
        co_return false;
    } catch (...) {
        m_log->w(QStringLiteral("Reconnect attempt %1 failed: %2")
                     .arg(attempt)
                     .arg(describeException(std::current_exception())));
        co_return false;
    }
    if (!joinGoesOn(generation)) {
        co_return true;
    }
    // The new socket becomes the session's connection before the resume request below is sent
    // through the session.
    m_adopt(std::move(socket));
    auto reading = m_processor->resumePoint();
    const JoinerChunkProcessor::ResumePoint point = co_await std::move(reading);
    if (!joinGoesOn(generation)) {
        co_return true;
    }
    // Raised before the request leaves, so the owner's answer cannot arrive ahead of the flag.
    if (m_session->complete) {
        m_session->readyForFilesOwed = true;
    }
    m_session->send(WsSyncMessage::resumeRequest(m_wallClock->now(), offer.accessCode, m_deviceId, point.importedRows,
                                                 point.chunkIndex, point.table));
    m_log->i(
        QStringLiteral("Reconnected — resume request sent"),
        Json{{"lastTable", point.table}, {"lastChunkIndex", point.chunkIndex}, {"importedRows", point.importedRows}});
    // Restarts the receive timer that onConnectionClosed cancelled, now that the owner has been
    // asked for more.
    m_processor->startChunkTimer();
    co_return true;
}

} // namespace tovrin
