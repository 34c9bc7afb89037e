#pragma once

#include "core/domain/entities/peer.h"
#include "core/domain/services/sync/sync_pairing_gate_evaluator.h"
#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "features/changelog_sync/presentation/state/sync_count_inputs.h"
#include "features/changelog_sync/presentation/state/sync_state.h"

#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class PinnedDeviceStorage;

// One way of counting the changes the peer holds that this device has not received.
struct SyncUnsyncedCountModel {
    bool baselineKnown = false;
    qint64 incoming = 0;
    qint64 outgoing = 0;
    QString path;
    bool operator==(const SyncUnsyncedCountModel&) const = default;
};

// Turns one evaluation of the open project's peers into the idle state of the status holder: how many
// changes the paired peer holds that this device has not received, whether a paired peer is online, whether
// the count can be trusted, when the pair last synced and whether pairing is still settling. It holds the
// shown state while this device's own vector clock is read, shows rising counts after a short quiet spell and
// falling ones at once, keeps a recent good state across short gaps in discovery, defers states while a
// finished sync is on screen, and asks discovery to refresh while the pinned peer stays out of reach.
class SyncIdleStateBuilder {
public:
    static constexpr std::chrono::milliseconds kRisingDebounce{150};
    static constexpr std::chrono::seconds kPrimeHold{2};
    static constexpr std::chrono::seconds kStickyCompletedWindow{60};
    static constexpr std::chrono::seconds kPendingRetention{5};
    static constexpr std::chrono::seconds kLastGoodRetention{60};
    static constexpr std::chrono::seconds kStreakExitLogThreshold{5};
    static constexpr std::chrono::seconds kStreakLogInterval{15};

    struct Inputs {
        SyncCountInputs* counts = nullptr;
        std::function<void(SyncState)> emit;
        std::function<SyncState()> currentState;
        // Starts a refresh of the peer list without waiting for it.
        std::function<void()> refreshDiscovery;
        std::shared_ptr<PinnedDeviceStorage> pins;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<CategorizedLogger> log;
    };

    // One evaluation of the listed peers.
    struct Evaluation {
        QMap<QString, SyncPairingGateDecision> decisions;
        bool forced = false;
        bool completedShowing = false;
        std::optional<qint64> ourAdvertisedCount;
        std::optional<QString> localDeviceId;
        // The id this device writes its own change records under, when it announces one besides its device id.
        std::optional<QString> ownChangelogDeviceId;
        DateTime now;
        std::optional<QString> pinnedPeerId;
        QList<Peer> peers;
        QList<Peer> eligiblePeers;
        QString projectId;
    };

    explicit SyncIdleStateBuilder(Inputs inputs);
    ~SyncIdleStateBuilder();
    SyncIdleStateBuilder(const SyncIdleStateBuilder&) = delete;
    SyncIdleStateBuilder& operator=(const SyncIdleStateBuilder&) = delete;

    void handleResolvedPeers(const Evaluation& evaluation);
    // Emits the state held back while a finished sync was shown; false when there was none.
    bool emitPendingIdleIfAvailable();
    // After a real pin change: the retained states belong to the old pairing.
    void resetRetainedIdleCaches();
    void invalidate();
    void dispose();
    void markSyncCompleted(const DateTime& at) { m_lastSyncCompletedAt = at; }

    // The count of one eligible peer; public for its tests.
    SyncUnsyncedCountModel computeUnsyncedCountModel(const Peer& peer, const Evaluation& evaluation,
                                                     const std::optional<DateTime>& peerLastChangeAt,
                                                     const std::optional<DateTime>& lastSyncedAt);
    // "baselineKnown:newCount:mutual:pending:lastSyncedAtMs".
    static QString idleSignature(const SyncIdle& idle);

    int stickyActivationCount() const { return m_stickyActivations; }
    int recoveryCount() const { return m_recoveryCount; }

private:
    struct PendingCache {
        SyncIdle idle;
        DateTime at;
        std::optional<SyncPairingGateReason> reason;
    };

    std::optional<DateTime> shownLastSyncedAt(const QString& projectId, const std::optional<QString>& peerId) const;
    void holdWhilePriming(const Evaluation& evaluation, const QString& peerId,
                          const std::optional<DateTime>& peerLastChangeAt, const std::optional<DateTime>& lastSyncedAt);
    void emitOrDebounce(const SyncIdle& idle);
    void emitIdleIfChanged(const SyncIdle& idle);
    void emitIdleDirect(const SyncIdle& idle);
    void trackNoPeersStreak(const Evaluation& evaluation, int eligibleCount, int gateRejectedCount);
    void triggerNoPeersRecovery(const DateTime& now);
    bool shouldRetainPendingIdle(const Evaluation& evaluation, bool pending) const;
    void cancelRisingDebounce();
    void cancelPrimeHold();

    Inputs m_in;
    std::optional<SyncIdle> m_pendingIdle;
    qint64 m_lastCount = 0;
    qint64 m_previousCount = 0;
    Timer m_risingDebounceTimer;
    Timer m_primeHoldTimer;
    bool m_primeHoldRunning = false;
    std::optional<SyncIdle> m_lastGoodIdle;
    std::optional<DateTime> m_lastGoodAt;
    std::optional<DateTime> m_lastSyncCompletedAt;
    int m_stickyActivations = 0;
    std::optional<PendingCache> m_pendingCache;
    bool m_lastPendingFlag = false;
    std::optional<QString> m_lastEmittedSignature;

    std::optional<DateTime> m_streakStart;
    std::optional<DateTime> m_streakLastLog;
    int m_streakConsecutive = 0;
    std::optional<DateTime> m_streakLastSeen;
    std::optional<DateTime> m_lastRecoveryAt;
    int m_recoveryCount = 0;
};

} // namespace tovrin
