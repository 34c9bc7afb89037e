#pragma once

#include "core/infrastructure/database/watched_query.h"
#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "core/util/subscription.h"
#include "features/changelog_sync/presentation/state/sync_count_inputs.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class ChangelogDatasource;
class PinnedDeviceStorage;
class WallClock;

// Keeps the database-side inputs of the unsynced count current for the open project and its peer: this
// device's records the peer has not received, the highest local index received from the peer, the project's
// total of logical actions and this device's own vector clock of the project. Each is read once when the peer
// or the project changes, then followed through the database's watched queries. A real change asks the peer
// watcher for a new evaluation, at most once per turn of the event loop. Every key change starts a new
// generation, so a read that finishes after the key moved on is dropped.
class SyncPeerCountSubscriptions final : public SyncCountInputs {
public:
    static constexpr int kPrimeCacheCapacity = 32;
    static constexpr std::chrono::seconds kPrimeCacheLifetime{15};

    struct Inputs {
        std::shared_ptr<ChangelogDatasource> changelogs;
        // The holder's data-activity callback, or an empty function before it has one.
        std::function<std::function<void()>()> dataActivity;
        // The watcher's evaluation from the current discovery state.
        std::function<void()> refresh;
        std::shared_ptr<PinnedDeviceStorage> pins;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<const WallClock> wallClock;
        std::shared_ptr<CategorizedLogger> log;
    };

    explicit SyncPeerCountSubscriptions(Inputs inputs);
    ~SyncPeerCountSubscriptions() override;
    SyncPeerCountSubscriptions(const SyncPeerCountSubscriptions&) = delete;
    SyncPeerCountSubscriptions& operator=(const SyncPeerCountSubscriptions&) = delete;

    // Points the subscriptions at a peer of a project. The peer's change-record id is its changelogDeviceId,
    // else its id; without a peer id the peer-bound subscriptions are dropped.
    void ensureSubscriptions(const std::optional<QString>& changelogDeviceId,
                             const std::optional<QString>& changelogDeviceIdLegacy,
                             const std::optional<QString>& peerId, const QString& projectId);
    // The next ensureSubscriptions reads the unsynced count anew; right after a completed sync it is 0 meanwhile.
    void invalidateDbUnsyncedSubscription(bool afterSyncCompleted = false);

    bool isOurVclockPrimed(const QString& projectId) const override;
    // The primed clock, or an empty one.
    SyncVclock ourVclockForProject(const QString& projectId) const override;
    // Starts a read of the own clock unless it is primed or being read.
    void ensureOurVclockPrimed(const QString& projectId) override;

    void dispose();

    // What the count reads.
    std::optional<qint64> dbUnsyncedCount() const override { return m_dbCount; }
    bool dbUnsyncedFresh() const { return m_dbFresh; }
    qint64 maxReceivedFromPeer() const override { return m_maxReceived; }
    bool maxReceivedFresh() const override { return m_maxFresh; }
    std::optional<qint64> localTotal() const override { return m_total; }
    // The inputs as one text; equal texts mean nothing changed.
    QString refreshSignature() const;

private:
    struct CacheEntry {
        DateTime capturedAt;
        qint64 maxIndex = 0;
    };

    void ensureDbUnsyncedSubscription(const QString& projectId, const std::optional<QString>& peerId,
                                      const QString& changelogId);
    void ensureMaxReceivedFromPeerSubscription(const QString& projectId, const std::optional<QString>& peerId,
                                               const QString& changelogId, const std::optional<QString>& legacyId);
    void ensureLocalTotalSubscription(const QString& projectId);
    QCoro::Task<void> primeDbUnsyncedCount(QString key, qint64 generation, QString projectId, QString peerId,
                                           QString changelogId, std::optional<DateTime> since,
                                           std::optional<qint64> cursorIndex, std::optional<QString> cursorOrigin);
    QCoro::Task<void> primeMaxReceivedFromPeer(QString key, qint64 generation, QString projectId, QString peerId,
                                               QString changelogId, std::optional<QString> legacyId);
    QCoro::Task<void> primeOurVclock(QString projectId);
    void startVclockPrime(const QString& projectId);
    void onDbCount(qint64 value, const QString& projectId, const QString& changelogId);
    void takeMaxReceived(qint64 value, const QString& message, const QString& projectId, const QString& peerId);
    void scheduleRefresh();
    void flushScheduledRefresh();
    void cancelScheduledRefresh(bool clearLastSignature = false);
    void dropDbSubscription();
    void dropMaxSubscription();
    DateTime now() const;

    Inputs m_in;

    // Unsynced count of this device's records for the peer.
    std::unique_ptr<db::WatchedQuery<qint64>> m_dbQuery;
    Subscription m_dbUnsyncedCountSubscription;
    std::optional<QString> m_dbKey;
    std::optional<qint64> m_dbCount;
    bool m_dbFresh = false;
    qint64 m_dbGeneration = 0;

    // Highest local index received from the peer.
    std::unique_ptr<db::WatchedQuery<qint64>> m_maxQuery;
    Subscription m_maxReceivedFromPeerSubscription;
    std::optional<QString> m_maxKey;
    qint64 m_maxReceived = 0;
    // The highest index held under the peer's legacy id when it was read: the watch follows only the
    // change-record id and must not drop below it.
    qint64 m_legacyFloor = 0;
    bool m_maxFresh = false;
    qint64 m_maxGeneration = 0;
    QHash<QString, CacheEntry> m_primeCache;
    std::deque<QString> m_primeCacheOrder;

    // The project's total of logical actions.
    std::unique_ptr<db::WatchedQuery<qint64>> m_totalQuery;
    Subscription m_localTotalCountSubscription;
    std::optional<QString> m_totalProject;
    // A watch of the project's total was asked for (a data source may have none to give).
    bool m_totalWatching = false;
    std::optional<qint64> m_total;

    // This device's vector clock per project.
    QHash<QString, SyncVclock> m_ourVclocks;
    QHash<QString, qint64> m_vclockGenerations;
    QSet<QString> m_vclockPriming;
    qint64 m_vclockVersion = 0;

    Timer m_refreshCoalesceTimer;
    bool m_refreshScheduled = false;
    std::optional<QString> m_pendingSignature;
    std::optional<QString> m_lastFlushedSignature;

    // Reads still running stop touching the object once it is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tovrin
