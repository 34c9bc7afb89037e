#pragma once

#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "features/changelog_sync/domain/entities/sync_exception.h"

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class PinnedDeviceStorage;
class RetryJitter;
class WallClock;

// Right after pairing the peer may not have stored the pair yet and rejects the request for a few
// seconds: within 30 s of pinning this peer a rejection is retried with short jittered waits; outside
// that window, or once the retries run out, the run stops and a 60 s circuit for the project and peer
// makes further attempts fail at once instead of sending more rejected requests.
class SyncNegotiationRetryImpl {
public:
    static constexpr std::chrono::milliseconds kGraceWindow{30000};
    static constexpr std::chrono::milliseconds kCircuitDuration{60000};
    static constexpr std::chrono::milliseconds kRetryDelays[] = {
        std::chrono::milliseconds(500), std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
        std::chrono::milliseconds(5000)};

    SyncNegotiationRetryImpl(std::shared_ptr<PinnedDeviceStorage> store, std::shared_ptr<const WallClock> clock,
                             std::shared_ptr<Scheduler> scheduler, std::shared_ptr<RetryJitter> jitter,
                             std::shared_ptr<CategorizedLogger> log = nullptr);

    // Runs one negotiation, retrying an access-denied rejection as above. Every other failure passes
    // through unchanged. Throws SyncProtocolException (eligibilityTimeout, notPaired) when it stops.
    template <typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> operation, QString peerDeviceId, QString projectId);

    // "<project>|<peer>".
    static QString breakerKey(const QString& projectId, const QString& peerDeviceId);
    // "0:00:42.500000".
    static QString formatRemaining(std::chrono::microseconds remaining);
    bool isCircuitOpen(const QString& projectId, const QString& peerDeviceId) const;

private:
    // Throws when the circuit is open; forgets a circuit 60 s old or more.
    void checkCircuit(const QString& peerDeviceId, const QString& projectId);
    // After an access-denied rejection: the jittered wait before the next attempt, or throws.
    std::chrono::milliseconds afterRejection(int retryCount, const QString& peerDeviceId, const QString& projectId);
    void openCircuit(const QString& peerDeviceId, const QString& projectId);
    void closeCircuit(const QString& peerDeviceId, const QString& projectId) {
        m_circuits.remove(breakerKey(projectId, peerDeviceId));
    }
    std::optional<std::chrono::microseconds> sincePin(const QString& peerDeviceId, const QString& projectId) const;

    std::shared_ptr<PinnedDeviceStorage> m_store;
    std::shared_ptr<const WallClock> m_clock;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<RetryJitter> m_jitter;
    std::shared_ptr<CategorizedLogger> m_log;
    QHash<QString, DateTime> m_circuits;
};

template <typename T>
QCoro::Task<T> SyncNegotiationRetryImpl::run(std::function<QCoro::Task<T>()> operation, QString peerDeviceId,
                                             QString projectId) {
    checkCircuit(peerDeviceId, projectId);
    for (int retryCount = 0;; ++retryCount) {
        std::chrono::milliseconds wait{0};
        try {
            T result = co_await operation();
            closeCircuit(peerDeviceId, projectId);
            co_return result;
        } catch (const SyncProtocolException& error) {
            if (error.code() != SyncErrorCode::accessDenied) {
                throw;
            }
            wait = afterRejection(retryCount, peerDeviceId, projectId);
        }
        co_await m_scheduler->delay(wait);
    }
}

} // namespace tovrin
