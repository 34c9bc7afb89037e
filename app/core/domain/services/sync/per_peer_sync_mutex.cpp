#include "core/domain/services/sync/per_peer_sync_mutex.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"

#include <exception>

namespace tovrin {

namespace {

MetricTags peerTag(const QString& peerId) {
    return MetricTags{{QStringLiteral("peerId"), peerId}};
}

} // namespace

PerPeerSyncMutex::PerPeerSyncMutex(std::shared_ptr<SyncMetricsRecorder> metrics, ForceRelease onForceRelease,
                                   std::shared_ptr<const WallClock> wallClock, std::shared_ptr<Scheduler> scheduler,
                                   std::shared_ptr<CategorizedLogger> log)
    : m_metrics(std::move(metrics)), m_onForceRelease(std::move(onForceRelease)), m_wallClock(std::move(wallClock)),
      m_scheduler(std::move(scheduler)), m_log(log ? std::move(log) : AppLogger::sync()),
      m_self(std::make_shared<PerPeerSyncMutex*>(this)) {}

PerPeerSyncMutex::~PerPeerSyncMutex() = default;

QCoro::Task<bool> PerPeerSyncMutex::runExclusive(QString peerId, Action action, QString operationName) {
    if (const auto held = m_holds.constFind(peerId); held != m_holds.cend()) {
        m_metrics->incr(QStringLiteral("sync.mutex.contended"), 1, peerTag(peerId));
        m_log->i(QStringLiteral("[SYNC_MUTEX] joining in-flight sync"), Json{{"peerId", peerId}});
        // Rethrows the holder's error when its action failed.
        auto ended = held.value()->completion.future();
        co_await std::move(ended);
        co_return false;
    }

    // Taken before the first suspension: nobody can slip in between the check and the take.
    auto hold = std::make_shared<Hold>();
    hold->acquiredAt = m_wallClock->now();
    hold->operationName = std::move(operationName);
    m_holds.insert(peerId, hold);
    armWatchdog(peerId, hold, kWatchdogInterval);
    m_metrics->incr(QStringLiteral("sync.mutex.acquired"), 1, peerTag(peerId));
    m_log->d(QStringLiteral("[SYNC_MUTEX] acquired"), Json{{"peerId", peerId}, {"inFlight", inFlightCount()}});

    std::exception_ptr failure;
    try {
        if (action) {
            auto running = action();
            co_await std::move(running);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Waiters resume on a later turn of the loop, so they see the release below already done. A
    // completer's error reaches only those who await it: nothing is reported when nobody waits.
    if (!hold->completion.isCompleted()) {
        if (failure) {
            hold->completion.completeError(failure);
        } else {
            hold->completion.complete();
        }
    }
    release(peerId, hold);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return true;
}

void PerPeerSyncMutex::release(const QString& peerId, const std::shared_ptr<Hold>& hold) {
    // A holder the watchdog already freed leaves a newer holder's lock and watchdog alone.
    if (const auto current = m_holds.find(peerId); current != m_holds.end() && current.value() == hold) {
        hold->watchdog.cancel();
        m_holds.erase(current);
    }
    const qint64 heldMs = heldMilliseconds(*hold);
    m_metrics->incr(QStringLiteral("sync.mutex.released"), 1, peerTag(peerId));
    m_metrics->recordDuration(QStringLiteral("sync.mutex.hold_ms"), heldMs);
    m_log->d(QStringLiteral("[SYNC_MUTEX] released"), Json{{"peerId", peerId}, {"heldMs", heldMs}});
}

void PerPeerSyncMutex::touch(const QString& peerId) {
    const auto held = m_holds.constFind(peerId);
    if (held == m_holds.cend() || held.value()->completion.isCompleted()) {
        return;
    }
    const auto hold = held.value();
    const qint64 remaining = kAbsoluteMaxHold.count() - heldMilliseconds(*hold);
    std::chrono::milliseconds delay = kWatchdogInterval;
    if (remaining <= 0) {
        delay = std::chrono::milliseconds(0);
    } else if (remaining < kWatchdogInterval.count()) {
        delay = std::chrono::milliseconds(remaining);
    }
    armWatchdog(peerId, hold, delay);
}

std::function<void()> PerPeerSyncMutex::heartbeatFor(const QString& peerId) {
    return [self = std::weak_ptr<PerPeerSyncMutex*>(m_self), peerId]() {
        if (const auto mutex = self.lock()) {
            (*mutex)->touch(peerId);
        }
    };
}

void PerPeerSyncMutex::armWatchdog(const QString& peerId, const std::shared_ptr<Hold>& hold,
                                   std::chrono::milliseconds delay) {
    // Assigning the new handle cancels the pending one.
    hold->watchdog = m_scheduler->singleShot(
        delay, [this, peerId, armedFor = std::weak_ptr<Hold>(hold)]() { onWatchdog(peerId, armedFor); });
}

void PerPeerSyncMutex::onWatchdog(const QString& peerId, const std::weak_ptr<Hold>& armedFor) noexcept {
    const auto current = m_holds.find(peerId);
    const auto hold = armedFor.lock();
    if (current == m_holds.end() || !hold || current.value() != hold || hold->completion.isCompleted()) {
        return;
    }
    const qint64 heldMs = heldMilliseconds(*hold);
    m_log->e(QStringLiteral("[SYNC_MUTEX] watchdog force-released after stuck hold"),
             Json{{"peerId", peerId},
                  {"heldMs", heldMs},
                  {"maxHoldMs", static_cast<qint64>(kWatchdogInterval.count())},
                  {"absoluteMaxHoldMs", static_cast<qint64>(kAbsoluteMaxHold.count())},
                  {"operationName", hold->operationName}});
    m_metrics->incr(QStringLiteral("sync.mutex.watchdog_fired"), 1, peerTag(peerId));
    try {
        if (m_onForceRelease) {
            m_onForceRelease(peerId);
        }
    } catch (...) {
        m_log->w(QStringLiteral("[SYNC_MUTEX] onForceRelease callback failed"),
                 Json{{"peerId", peerId}, {"error", describeException(std::current_exception())}});
    }
    // Waiters complete with false; the holder's action goes on until the cancellation ends it.
    // The callback may have reached back into the lock; free only what is still this hold.
    if (!hold->completion.isCompleted()) {
        hold->completion.complete();
    }
    if (const auto still = m_holds.find(peerId); still != m_holds.end() && still.value() == hold) {
        m_holds.erase(still);
    }
}

qint64 PerPeerSyncMutex::heldMilliseconds(const Hold& hold) const {
    // Integer division of the microseconds rounds toward zero.
    return m_wallClock->now().difference(hold.acquiredAt).count() / 1000;
}

} // namespace tovrin
