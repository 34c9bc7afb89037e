/*
 * Decides how a negotiation goes on after the peer denied access. The run template in the class
 * calls checkCircuit once before the first attempt, and after each access-denied rejection asks
 * afterRejection for a wait. That method either returns a jittered delay or opens the circuit and
 * throws, which ends the run; a successful attempt closes the circuit. The only state kept between
 * runs is m_circuits, which maps a project and peer to the time its circuit opened.
 */
#include "features/changelog_sync/data/services/sync_negotiation_retry_impl.h"

#include "core/domain/services/runtime/retry_jitter.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "core/util/wall_clock.h"

#include <cmath>

namespace tovrin {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Jitter and log have defaults when null; store, clock and scheduler have none and must be given.
SyncNegotiationRetryImpl::SyncNegotiationRetryImpl(std::shared_ptr<PinnedDeviceStorage> store,
                                                   std::shared_ptr<const WallClock> clock,
                                                   std::shared_ptr<Scheduler> scheduler,
                                                   std::shared_ptr<RetryJitter> jitter,
                                                   std::shared_ptr<CategorizedLogger> log)
    : m_store(std::move(store)), m_clock(std::move(clock)), m_scheduler(std::move(scheduler)),
      m_jitter(jitter ? std::move(jitter) : std::make_shared<SharedRetryJitter>()),
      m_log(log ? std::move(log) : AppLogger::sync()) {}

// Takes the project first, as isCircuitOpen does, while the private methods take the peer first.
// Both are QString, so swapped arguments compile and simply address another circuit.
QString SyncNegotiationRetryImpl::breakerKey(const QString& projectId, const QString& peerDeviceId) {
    return projectId + QLatin1Char('|') + peerDeviceId;
}

// Negative durations are shown as zero. Hours are not padded and not wrapped into days: 3725000042
// microseconds gives 1 hour, 62 % 60 = 2 minutes, 5 seconds and fraction 42, hence 1:02:05.000042.
QString SyncNegotiationRetryImpl::formatRemaining(microseconds remaining) {
    const qint64 total = std::max<qint64>(0, remaining.count());
    const qint64 hours = total / 3600000000LL;
    const qint64 minutes = (total / 60000000LL) % 60;
    const qint64 seconds = (total / 1000000LL) % 60;
    const qint64 fraction = total % 1000000LL;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(fraction, 6, 10, QLatin1Char('0'));
}

// Uses the same limit as checkCircuit, so at exactly 60 s the circuit no longer counts as open. It
// only reads: an expired entry stays in the map until checkCircuit meets it.
bool SyncNegotiationRetryImpl::isCircuitOpen(const QString& projectId, const QString& peerDeviceId) const {
    const auto found = m_circuits.find(breakerKey(projectId, peerDeviceId));
    return found != m_circuits.end() && m_clock->now().difference(*found) < kCircuitDuration;
}

// Runs before the operation is called, so an open circuit costs no request to the peer. For a
// circuit opened 17.5 s ago it logs remainingMs 42500 and throws with 0:00:42.500000 at the end of
// the message.
void SyncNegotiationRetryImpl::checkCircuit(const QString& peerDeviceId, const QString& projectId) {
    const QString key = breakerKey(projectId, peerDeviceId);
    const auto found = m_circuits.find(key);
    if (found == m_circuits.end()) {
        return;
    }
    const microseconds elapsed = m_clock->now().difference(*found);
    // There is no timer for expiry; the first run after the 60 s drops the entry and goes ahead
    // with its full set of retries.
    if (elapsed >= kCircuitDuration) {
        m_circuits.erase(found);
        return;
    }
    const microseconds remaining = duration_cast<microseconds>(kCircuitDuration) - elapsed;
    m_log->w(QStringLiteral("sync_request circuit open — skipping negotiate attempt"),
             Json{{"peerId", peerDeviceId},
                  {"remainingMs", duration_cast<milliseconds>(remaining).count()},
                  {"circuitOpenMs", kCircuitDuration.count()}});
    throw SyncProtocolException(QStringLiteral("sync_request circuit is open for peer — wait ") +
                                    formatRemaining(remaining),
                                SyncErrorCode::eligibilityTimeout);
}

// Time since this peer was pinned, or nullopt when that cannot be told. lastPinnedAt takes neither
// project nor peer, so its time is used only when the project's pin and the global pin both name
// this peer; otherwise it could belong to another pin.
std::optional<microseconds> SyncNegotiationRetryImpl::sincePin(const QString& peerDeviceId,
                                                               const QString& projectId) const {
    if (m_store->getPinnedDeviceIdForProject(projectId) != peerDeviceId ||
        m_store->getPinnedDeviceId() != peerDeviceId) {
        return std::nullopt;
    }
    const std::optional<DateTime> pinnedAt = m_store->lastPinnedAt();
    if (!pinnedAt) {
        return std::nullopt;
    }
    return m_clock->now().difference(*pinnedAt);
}

// An entry already present for the key is replaced, so the 60 s count from the latest opening.
void SyncNegotiationRetryImpl::openCircuit(const QString& peerDeviceId, const QString& projectId) {
    const QString key = breakerKey(projectId, peerDeviceId);
    m_circuits.insert(key, m_clock->now());
    m_log->w(QStringLiteral("sync_request circuit opened for peer"),
             Json{{"peerId", peerDeviceId}, {"breakerKey", key}, {"durationMs", kCircuitDuration.count()}});
}

// retryCount is the number of retries already made, 0 at the first rejection. The time since the
// pin is read again at every rejection, so a run that began inside the grace window can still end
// in the notPaired branch if its attempts take too long.
milliseconds SyncNegotiationRetryImpl::afterRejection(int retryCount, const QString& peerDeviceId,
                                                      const QString& projectId) {
    const std::optional<microseconds> since = sincePin(peerDeviceId, projectId);
    const Json sinceJson = since ? Json(duration_cast<milliseconds>(*since).count()) : Json(nullptr);
    if (since && *since < kGraceWindow) {
        constexpr int kRetries = static_cast<int>(std::size(kRetryDelays));
        // Rejections with retryCount 0 to 3 get a delay; the fifth, with 4, stops the run. The
        // test also keeps the index into kRetryDelays within its four entries.
        if (retryCount >= kRetries) {
            m_log->w(QStringLiteral("access_denied retry budget exhausted during grace window"),
                     Json{{"attempt", retryCount},
                          {"sincePinMs", sinceJson},
                          {"peerId", peerDeviceId},
                          {"projectId", projectId}});
            openCircuit(peerDeviceId, projectId);
            throw SyncProtocolException(QStringLiteral("Peer kept rejecting sync_request for the full grace window"),
                                        SyncErrorCode::eligibilityTimeout);
        }
        const milliseconds delay = kRetryDelays[retryCount];
        m_log->w(QStringLiteral("access_denied during grace window — retrying"), Json{{"attempt", retryCount + 1},
                                                                                      {"delayMs", delay.count()},
                                                                                      {"sincePinMs", sinceJson},
                                                                                      {"peerId", peerDeviceId}});
        // The scheduler counts whole milliseconds.
        const double factor = 0.6 + 0.8 * m_jitter->next();
        // A draw of 0.5 gives factor 1.0 and leaves the delay as it is. With 0.25 the factor is
        // 0.8 and the first delay of 500 ms becomes 400 ms.
        return milliseconds(std::llround(static_cast<double>(delay.count()) * factor));
    }
    // Also reached when the time since the pin is unknown: without proof of a recent pin the
    // rejection is taken as final, and sincePinMs is logged as null.
    m_log->w(QStringLiteral("access_denied outside grace window — devices not mutually paired"),
             Json{{"attempt", retryCount},
                  {"sincePinMs", sinceJson},
                  {"graceMs", kGraceWindow.count()},
                  {"peerId", peerDeviceId},
                  {"projectId", projectId}});
    // Opened before the throw, so the next run for this project and peer stops in checkCircuit.
    openCircuit(peerDeviceId, projectId);
    throw SyncProtocolException(QStringLiteral("Peer rejected sync_request — devices are not mutually paired"),
                                SyncErrorCode::notPaired);
}

} // namespace tovrin
