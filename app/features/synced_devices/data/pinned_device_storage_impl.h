#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/infrastructure/storage/preference_store.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/serial_queue.h"
#include "features/synced_devices/data/peer_contact_prefs.h"
#include "features/synced_devices/data/pinned_device_storage_baseline_helpers.h"
#include "features/synced_devices/data/vclock_gap_prefs.h"

#include <QList>

#include <functional>
#include <memory>

namespace tovrin {

// The per-peer sync state in the preference store: the global pin of the older single-pin model and
// the project pins with their times, the auto-sync switch, baselines with their cursors, synced counts,
// the resume hash, the transfer grace, gap records and contact times.
//
// Every id that becomes part of a key is checked first (sync_state::isUsableId): a read with an
// unusable id finds nothing, a write with one fails. Values that belong together (a pin and its
// times, a baseline time and the removal of its cursor, a cursor's origin and index) are saved as one
// write, so neither a reader nor a restart after a crash sees half of them. Pin operations run one
// after another through one queue, since each decides on the global pin from what the others wrote.
class PinnedDeviceStorageImpl final : public PinnedDeviceStorage {
public:
    PinnedDeviceStorageImpl(std::shared_ptr<PreferenceStore> preferences, std::shared_ptr<Clock> clock);

    std::optional<QString> getPinnedDeviceId() const override;
    std::optional<QString> getPinnedDeviceIdForProject(const QString& projectId) const override;
    PinnedDevicesByProject getAllPinnedDevicesByProject() const override;

    QCoro::Task<void> pinDevice(QString deviceId) override;
    QCoro::Task<void> pinDeviceForProject(QString projectId, QString deviceId) override;
    QCoro::Task<void> unpinDevice() override;
    QCoro::Task<void> unpinDeviceForProject(QString projectId) override;
    QCoro::Task<void> migrateGlobalPinToPerProject(QStringList projectIds) override;
    // A new stream per call: the global pin as it is when the call is made, then every change of it.
    Stream<std::optional<QString>> pinChanges() override;

    std::optional<DateTime> lastPinnedAt() const override;
    std::optional<DateTime> lastPinnedAtForProject(const QString& projectId) const override;
    std::optional<DateTime> localPinSetAt() const override;
    std::optional<DateTime> localPinSetAtForProject(const QString& projectId) const override;
    QCoro::Task<void> refreshPinGraceTimestamp() override;
    QCoro::Task<void> refreshPinGraceTimestampForProject(QString projectId) override;

    bool isAutoSyncEnabled() const override;
    QCoro::Task<void> setAutoSyncEnabled(bool enabled) override;

    std::optional<DateTime> getLastSyncedAt(const QString& projectId) const override;
    QCoro::Task<void> setLastSyncedAt(QString projectId, DateTime time) override;
    std::optional<DateTime> getLastUiSyncedAt(const QString& projectId) const override;
    QCoro::Task<void> setLastUiSyncedAt(QString projectId, DateTime time) override;
    std::optional<DateTime> getPeerLastSyncedAt(const QString& projectId, const QString& peerId) const override;
    QCoro::Task<void> setPeerLastSyncedAt(QString projectId, QString peerId, DateTime time) override;
    std::optional<DateTime> getPeerOrProjectBaseline(const QString& projectId, const QString& peerId) const override;
    QCoro::Task<DateTime> getOrCreateSyncBaseline(QString projectId, QString peerId) override;
    // Removes, in every project, the peer's synced counts, its baseline with its cursor and the resume
    // hash, so no stale per-peer value outranks the project floor seeded after a fresh join.
    QCoro::Task<void> clearAllBaselinesForPeer(QString peerId) override;

    std::optional<qint64> getOwnSyncedCount(const QString& projectId, const QString& peerId) const override;
    QCoro::Task<void> setOwnSyncedCount(QString projectId, QString peerId, qint64 count) override;
    QCoro::Task<void> clearOwnSyncedCount(QString projectId, QString peerId) override;
    std::optional<qint64> getSyncedPeerCount(const QString& projectId, const QString& peerId) const override;
    QCoro::Task<void> setSyncedPeerCount(QString projectId, QString peerId, qint64 count) override;
    QCoro::Task<void> clearSyncedPeerCount(QString projectId, QString peerId) override;

    std::optional<QString> getLastAppliedHash(const QString& projectId, const QString& peerId) const override;
    QCoro::Task<void> setLastAppliedHash(QString projectId, QString peerId, QString hash) override;

    QCoro::Task<void> setInitialTransferGraceUntil(QString projectId, QString peerId, DateTime until) override;

    std::optional<SyncBaselineCursor> getProjectBaselineCursor(const QString& projectId) const override;
    QCoro::Task<void> setProjectBaselineCursor(QString projectId, SyncBaselineCursor cursor) override;
    QCoro::Task<void> clearProjectBaselineCursor(QString projectId) override;
    std::optional<SyncBaselineCursor> getPeerBaselineCursor(const QString& projectId,
                                                            const QString& peerId) const override;
    QCoro::Task<void> setPeerBaselineCursor(QString projectId, QString peerId, SyncBaselineCursor cursor) override;
    QCoro::Task<void> clearPeerBaselineCursor(QString projectId, QString peerId) override;
    std::optional<SyncBaselineCursor> getPeerOrProjectBaselineCursor(const QString& projectId,
                                                                     const QString& peerId) const override;
    std::optional<SyncBaselineCursor> getUiBaselineCursor(const QString& projectId) const override;
    QCoro::Task<void> clearUiBaselineCursor(QString projectId) override;

    std::optional<DateTime> getPeerLastContactAt(const QString& projectId, const QString& peerId) const override;
    QCoro::Task<void> setPeerLastContactAt(QString projectId, QString peerId, DateTime time) override;

    std::optional<VclockGapRecord> getVclockGap(const QString& projectId, const QString& peerId) const override;
    QCoro::Task<void> setVclockGap(QString projectId, QString peerId, VclockGapRecord record) override;
    QCoro::Task<void> clearVclockGap(QString projectId, QString peerId) override;

private:
    struct PinListener;

    // Runs a pin operation after every pin operation started before it.
    QCoro::Task<void> queuePinOperation(std::function<void()> body);
    void pinDeviceNow(const QString& deviceId);
    void unpinDeviceNow();
    void announcePin(const std::optional<QString>& pin);

    void writeBaseline(const QString& projectId, const std::optional<QString>& peerId, const DateTime& time,
                       const QString& source);
    std::optional<SyncBaselineCursor> readCursor(const std::optional<DateTime>& time, const QString& originKey,
                                                 const QString& localKey) const;
    void setCount(const QString& key, const QString& projectId, const QString& peerId, qint64 count,
                  const QString& message);
    void clearCount(const QString& key, const QString& projectId, const QString& peerId, const QString& message);
    qint64 nowMs();

    std::shared_ptr<PreferenceStore> m_preferences;
    VclockGapPrefs m_gaps;
    PeerContactPrefs m_contacts;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<TaggedLogger> m_logger;
    PinnedDeviceStorageBaselineHelpers m_baselines;
    SerialQueue m_pinQueue;
    QList<std::shared_ptr<PinListener>> m_pinListeners;
};

// The store over the registered clock and preference store.
std::shared_ptr<PinnedDeviceStorageImpl> createPinnedDeviceStorage(std::shared_ptr<Clock> clock,
                                                                   std::shared_ptr<PreferenceStore> preferences);

} // namespace tovrin
