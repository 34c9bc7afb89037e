#pragma once

#include "core/error/socket_exception.h"
#include "core/error/timeout_exception.h"
#include "core/util/scheduler.h"
#include "features/changelog_sync/domain/entities/sync_exception.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace tovrin {

class CategorizedLogger;
class RetryJitter;

struct RetryConfig {
    int maxAttempts = 4;
    std::chrono::milliseconds initialDelay{2000};
    std::chrono::milliseconds maxDelay{30000};
};

// Runs a connect until it succeeds, waiting a growing, jittered delay between attempts, and stops as
// soon as the run is cancelled.
class RetryHandler {
public:
    using RetryCallback = std::function<void(int attempt, std::chrono::milliseconds delay)>;
    using CancelTest = std::function<bool()>;

    RetryHandler(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<RetryJitter> jitter,
                 std::shared_ptr<CategorizedLogger> log, RetryConfig config = {});

    // The cancellation test is asked before each attempt and after each failure. Retries a retryable
    // SyncException, a SocketException or a TimeoutException up to the attempt limit; anything else is
    // raised at once. A cancelled run ends with SyncConnectionException (code cancelled).
    template <typename T>
    QCoro::Task<T> execute(std::function<QCoro::Task<T>()> operation, RetryCallback onRetry, CancelTest isCancelled);

    // The wait before the next attempt: [1000, initial] ms first, then [min(initial, next), next] with
    // next = min(3 × previous, max), whole milliseconds, both bounds included.
    std::chrono::milliseconds nextDelay(std::optional<std::chrono::milliseconds> previous) const;

    const RetryConfig& config() const { return m_config; }

private:
    // Each decides after a failed attempt, inside the handler: raises, or gives the delay to wait.
    std::chrono::milliseconds afterSyncFailure(const SyncException& error, int attempt,
                                               std::optional<std::chrono::milliseconds> previous,
                                               const CancelTest& isCancelled) const;
    std::chrono::milliseconds afterTransportFailure(const QString& error, bool timedOut, int attempt,
                                                    std::optional<std::chrono::milliseconds> previous,
                                                    const CancelTest& isCancelled) const;
    [[noreturn]] static void throwCancelled();

    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<RetryJitter> m_jitter;
    std::shared_ptr<CategorizedLogger> m_log;
    RetryConfig m_config;
};

template <typename T>
QCoro::Task<T> RetryHandler::execute(std::function<QCoro::Task<T>()> operation, RetryCallback onRetry,
                                     CancelTest isCancelled) {
    std::optional<std::chrono::milliseconds> previous;
    for (int attempt = 1; !isCancelled(); ++attempt) {
        std::chrono::milliseconds wait{0};
        try {
            if constexpr (std::is_void_v<T>) {
                co_await operation();
                co_return;
            } else {
                co_return co_await operation();
            }
        } catch (const SyncException& error) {
            wait = afterSyncFailure(error, attempt, previous, isCancelled);
        } catch (const SocketException& error) {
            wait = afterTransportFailure(error.message(), false, attempt, previous, isCancelled);
        } catch (const TimeoutException& error) {
            wait = afterTransportFailure(error.message(), true, attempt, previous, isCancelled);
        }
        if (onRetry) {
            onRetry(attempt, wait);
        }
        previous = wait;
        co_await m_scheduler->delay(wait);
    }
    throwCancelled();
}

} // namespace tovrin
