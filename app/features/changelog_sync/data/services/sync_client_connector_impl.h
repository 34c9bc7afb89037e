#pragma once

#include "core/domain/entities/peer.h"
#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "features/changelog_sync/data/services/sync_negotiation_retry_impl.h"
#include "features/changelog_sync/domain/entities/sync_exception.h"
#include "features/changelog_sync/domain/entities/sync_phase.h"
#include "features/changelog_sync/domain/entities/sync_vclock.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWebSocket>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class ChangelogDatasource;
class Clock;
class DeviceIdentityService;
class FrameQueue;
class OutboundPeerLink;
class PeerProvider;
class PinnedDeviceStorage;
class RetryHandler;
class RetryJitter;
class SecureRandom;
class SyncMetricsRecorder;
class SyncSendOperationsImpl;
class SyncSessionKeyStore;
class SyncTransferOperationsImpl;
class VclockGapTracker;
class WallClock;

// What one client run did, for the repository that owns the run.
struct SyncRunSummary {
    qint64 appliedFromPeer = 0;
    qint64 sentCount = 0;
    qint64 appliedByPeer = 0;
    std::optional<qint64> peerChangelogCount;
    bool filesPending = false;
    qint64 filesSent = 0;
    qint64 bytesSent = 0;
    // Open until the repository closes it.
    std::shared_ptr<QWebSocket> socket;
};

// The client side of one sync with one peer for one project: dials the peer, sends the signed request,
// checks the signed answer, receives and applies the peer's batches, sends this device's records and
// files, and records how far both have come.
class SyncClientConnectorImpl {
public:
    static constexpr std::chrono::milliseconds kHandshakeTimeout{15000};
    static constexpr std::chrono::milliseconds kDialTimeout{10000};
    static constexpr std::chrono::milliseconds kDialStagger{1500};
    static constexpr std::chrono::milliseconds kPingInterval{20000};
    static constexpr std::chrono::milliseconds kCloseWait{2000};
    static constexpr std::chrono::milliseconds kReadLimit{5000};

    using Progress = std::function<void(SyncPhase phase, qint64 total, qint64 applied, const DateTime& runStart)>;
    using CancelTest = std::function<bool()>;
    using Connected = std::function<void(QWebSocket* socket)>;

    struct Dependencies {
        std::shared_ptr<ChangelogDatasource> datasource;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<WallClock> wallClock;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<DeviceIdentityService> identity;
        std::shared_ptr<OutboundPeerLink> link;
        std::shared_ptr<PeerProvider> peers;
        std::shared_ptr<SyncSessionKeyStore> keys;
        std::shared_ptr<SyncMetricsRecorder> metrics;
        std::shared_ptr<PinnedDeviceStorage> store;
        std::shared_ptr<RetryHandler> retry;
        std::shared_ptr<SyncTransferOperationsImpl> transfer;
        std::shared_ptr<SyncSendOperationsImpl> send;
        std::shared_ptr<SecureRandom> random;
        std::shared_ptr<RetryJitter> jitter;
        Progress progress;
        std::shared_ptr<CategorizedLogger> log;
    };

    explicit SyncClientConnectorImpl(Dependencies dependencies);
    ~SyncClientConnectorImpl();

    // Raises a SyncException (or another error) after cleaning up; the socket is left to the caller.
    // `progress`, when given, takes this run's reports instead of the one of the dependencies, so that
    // runs started at one instant never report into each other.
    QCoro::Task<SyncRunSummary> performSync(QString projectId, Peer peer, DateTime runStart, CancelTest isCancelled,
                                            Connected onConnected, Progress progress = {});

    struct DialWinner {
        QString address;
        std::shared_ptr<QWebSocket> socket;
        // Keeps the connection's protocol pings going while it lives.
        std::shared_ptr<Timer> pings;
    };
    struct DialOutcome {
        std::optional<DialWinner> winner;
        std::optional<SyncConnectionException> lastFailure;
    };
    // Dials the addresses 1500 ms apart (at once when every dial started so far has failed); the first to
    // connect wins and later ones are closed. Adds "<ip>:<port>" of each address dialled to `tried`.
    QCoro::Task<DialOutcome> tryConnectAddresses(Peer peer, QStringList ips, std::shared_ptr<QSet<QString>> tried);

    SyncNegotiationRetryImpl& negotiationRetry() { return m_negotiationRetry; }

private:
    struct Negotiated;
    struct DialRace;

    QCoro::Task<Negotiated> negotiate(QString projectId, Peer peer, QString sessionId, DateTime runStart,
                                      CancelTest isCancelled, Progress progress);
    QCoro::Task<DialWinner> connectToPeer(Peer peer);
    QCoro::Task<void> dialOne(std::shared_ptr<DialRace> race, Peer peer, QString ip, int rank);
    QCoro::Task<std::optional<qint64>> logicalActionCountWithin(QString projectId);
    void closeSocket(const std::shared_ptr<QWebSocket>& socket);

    Dependencies m_deps;
    std::shared_ptr<CategorizedLogger> m_log;
    SyncNegotiationRetryImpl m_negotiationRetry;
    std::unique_ptr<VclockGapTracker> m_gapTracker;
    QHash<QString, DateTime> m_lastRunEnd;
};

} // namespace tovrin
