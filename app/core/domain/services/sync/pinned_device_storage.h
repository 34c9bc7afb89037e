#pragma once

#include "core/domain/services/sync/pinned_device_id_provider.h"
#include "core/domain/services/sync/sync_baseline_cursor_storage.h"
#include "core/domain/services/sync/sync_peer_contact_storage.h"
#include "core/domain/services/sync/sync_vclock_gap_storage.h"
#include "core/util/date_time.h"
#include "core/util/stream.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// The whole per-peer sync state: pins and their times, the auto-sync switch, baselines with their
// cursors, synced counts, the resume hash, the transfer grace, gap records and contact times. One
// object serves all four narrower views. Reads are immediate; every write completes once stored.
class PinnedDeviceStorage : public PinnedDeviceIdProvider,
                            public SyncBaselineCursorStorage,
                            public SyncPeerContactStorage,
                            public SyncVclockGapStorage {
public:
    ~PinnedDeviceStorage() override = default;

    // Pins.
    virtual QCoro::Task<void> pinDevice(QString deviceId) = 0;
    virtual QCoro::Task<void> pinDeviceForProject(QString projectId, QString deviceId) = 0;
    virtual QCoro::Task<void> unpinDevice() = 0;
    virtual QCoro::Task<void> unpinDeviceForProject(QString projectId) = 0;
    virtual QCoro::Task<void> migrateGlobalPinToPerProject(QStringList projectIds) = 0;
    // The global pin as it changes; none after an unpin.
    virtual Stream<std::optional<QString>> pinChanges() = 0;

    // Pin times, in UTC.
    virtual std::optional<DateTime> lastPinnedAt() const = 0;
    virtual std::optional<DateTime> lastPinnedAtForProject(const QString& projectId) const = 0;
    virtual std::optional<DateTime> localPinSetAt() const = 0;
    virtual std::optional<DateTime> localPinSetAtForProject(const QString& projectId) const = 0;
    virtual QCoro::Task<void> refreshPinGraceTimestamp() = 0;
    virtual QCoro::Task<void> refreshPinGraceTimestampForProject(QString projectId) = 0;

    // The auto-sync switch; on when never set.
    virtual bool isAutoSyncEnabled() const = 0;
    virtual QCoro::Task<void> setAutoSyncEnabled(bool enabled) = 0;

    // Baseline times.
    virtual std::optional<DateTime> getLastSyncedAt(const QString& projectId) const = 0;
    virtual QCoro::Task<void> setLastSyncedAt(QString projectId, DateTime time) = 0;
    virtual std::optional<DateTime> getLastUiSyncedAt(const QString& projectId) const = 0;
    virtual QCoro::Task<void> setLastUiSyncedAt(QString projectId, DateTime time) = 0;
    virtual std::optional<DateTime> getPeerLastSyncedAt(const QString& projectId, const QString& peerId) const = 0;
    virtual QCoro::Task<void> setPeerLastSyncedAt(QString projectId, QString peerId, DateTime time) = 0;
    // The peer's baseline, else the project's, else the UI baseline.
    virtual std::optional<DateTime> getPeerOrProjectBaseline(const QString& projectId, const QString& peerId) const = 0;
    // As getPeerOrProjectBaseline; when there is none, stores now as the project's baseline.
    virtual QCoro::Task<DateTime> getOrCreateSyncBaseline(QString projectId, QString peerId) = 0;
    virtual QCoro::Task<void> clearAllBaselinesForPeer(QString peerId) = 0;

    // Synced counts.
    virtual std::optional<qint64> getOwnSyncedCount(const QString& projectId, const QString& peerId) const = 0;
    virtual QCoro::Task<void> setOwnSyncedCount(QString projectId, QString peerId, qint64 count) = 0;
    virtual QCoro::Task<void> clearOwnSyncedCount(QString projectId, QString peerId) = 0;
    virtual std::optional<qint64> getSyncedPeerCount(const QString& projectId, const QString& peerId) const = 0;
    virtual QCoro::Task<void> setSyncedPeerCount(QString projectId, QString peerId, qint64 count) = 0;
    virtual QCoro::Task<void> clearSyncedPeerCount(QString projectId, QString peerId) = 0;

    // The hash of the last change record applied from the peer: where an interrupted receive resumes.
    virtual std::optional<QString> getLastAppliedHash(const QString& projectId, const QString& peerId) const = 0;
    virtual QCoro::Task<void> setLastAppliedHash(QString projectId, QString peerId, QString hash) = 0;

    // The end of the grace period after a project was handed over.
    virtual QCoro::Task<void> setInitialTransferGraceUntil(QString projectId, QString peerId, DateTime until) = 0;
};

} // namespace tovrin
