/*
 * Decides what follows a failed attempt: it returns the delay before the next one, or throws when
 * the work is cancelled, the error is not retryable or the attempts are used up. It neither waits
 * nor counts; the caller passes in the attempt number and the previous delay, from which the next
 * range is drawn.
 */
#include "features/changelog_sync/data/services/retry_handler.h"

#include "core/domain/services/runtime/retry_jitter.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

constexpr std::chrono::milliseconds kRetryFirstFloor{1000};

} // namespace

RetryHandler::RetryHandler(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<RetryJitter> jitter,
                           std::shared_ptr<CategorizedLogger> log, RetryConfig config)
    : m_scheduler(std::move(scheduler)), m_jitter(std::move(jitter)), m_log(std::move(log)), m_config(config) {}

// The first delay lies between 1000 ms and the initial delay, later ones between the initial delay
// and three times the previous, all capped by maxDelay. With initial 2000, maximum 30000 and
// previous 1500, the range is 2000 to 4500; a draw of 0.5 gives 2000 + floor(0.5 * 2501) = 3250
// ms.
std::chrono::milliseconds RetryHandler::nextDelay(std::optional<std::chrono::milliseconds> previous) const {
    qint64 low = 0;
    qint64 high = 0;
    if (!previous) {
        low = kRetryFirstFloor.count();
        high = std::min(m_config.initialDelay, m_config.maxDelay).count();
    } else {
        high = std::min<qint64>(previous->count() * 3, m_config.maxDelay.count());
        low = std::min<qint64>(m_config.initialDelay.count(), high);
    }
    // An empty range leaves no room for jitter: an initial delay of 500 gives exactly 500 on the
    // first retry, below the floor.
    if (high <= low) {
        return std::chrono::milliseconds(high);
    }
    // The + 1 makes the upper end reachable; the clamp below keeps a draw of 1.0 within the range.
    const auto span = static_cast<double>(high - low + 1);
    const auto offset = static_cast<qint64>(std::floor(m_jitter->next() * span));
    return std::chrono::milliseconds(low + std::clamp<qint64>(offset, 0, high - low));
}

// Must be called from the catch block handling this error, because the bare throw passes on the
// exception in flight with its full type. With maxAttempts 3, attempts 1 and 2 yield a delay and
// attempt 3 rethrows.
std::chrono::milliseconds RetryHandler::afterSyncFailure(const SyncException& error, int attempt,
                                                         std::optional<std::chrono::milliseconds> previous,
                                                         const CancelTest& isCancelled) const {
    if (isCancelled()) {
        throwCancelled();
    }
    const Json data{
        {"code", syncErrorCodeName(error.code())}, {"attempt", attempt}, {"isRetryable", error.isRetryable()}};
    if (!error.isRetryable()) {
        m_log->e(QStringLiteral("Non-retryable sync error"), data);
        throw;
    }
    if (attempt >= m_config.maxAttempts) {
        m_log->e(QStringLiteral("Retry attempts exhausted"), data);
        throw;
    }
    const std::chrono::milliseconds delay = nextDelay(previous);
    m_log->w(QStringLiteral("Sync retry attempt"), Json{{"attempt", attempt},
                                                        {"maxRetries", m_config.maxAttempts},
                                                        {"delayMs", static_cast<qint64>(delay.count())},
                                                        {"errorCode", syncErrorCodeName(error.code())}});
    return delay;
}

// Takes only a text and builds a new exception, so it needs no active catch block. Cancellation is
// tested first and wins over exhausted attempts.
std::chrono::milliseconds RetryHandler::afterTransportFailure(const QString& error, bool timedOut, int attempt,
                                                              std::optional<std::chrono::milliseconds> previous,
                                                              const CancelTest& isCancelled) const {
    if (isCancelled()) {
        throwCancelled();
    }
    if (attempt >= m_config.maxAttempts) {
        if (timedOut) {
            throw SyncConnectionException(QStringLiteral("Timeout after %1 attempts: %2").arg(attempt).arg(error),
                                          SyncErrorCode::timeout);
        }
        throw SyncConnectionException(QStringLiteral("Connection failed after %1 attempts: %2").arg(attempt).arg(error),
                                      SyncErrorCode::connectionLost);
    }
    return nextDelay(previous);
}

void RetryHandler::throwCancelled() {
    throw SyncConnectionException(QStringLiteral("Operation aborted (cancelled or network changed)"),
                                  SyncErrorCode::cancelled);
}

} // namespace tovrin
