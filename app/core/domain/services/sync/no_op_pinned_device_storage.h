/*
 * Declares an implementation of PinnedDeviceStorage that remembers nothing between calls. The
 * getters answer directly and by value, while the changing operations return a task to be awaited,
 * as the base interface demands. Getters can take their ids by const reference because they are
 * done when they return; the coroutines take theirs by value, so the arguments live in the
 * coroutine's own frame. The clock is the only member, so two instances sharing one clock behave
 * alike.
 */
#pragma once

#include "core/domain/services/sync/pinned_device_storage.h"
#include "core/util/wall_clock.h"

#include <memory>

namespace tovrin {

// The pinned-device store while per-peer sync state is not kept: no pins, no pin times, auto-sync on,
// no baselines, cursors, counts, hashes, gap records or contact times. Every write completes without
// storing anything, and the pin stream never emits.
class NoOpPinnedDeviceStorage : public PinnedDeviceStorage {
public:
    // The clock gives the baseline that getOrCreateSyncBaseline hands out (and does not keep).
    explicit NoOpPinnedDeviceStorage(std::shared_ptr<WallClock> wallClock);

    // Both pin lookups give std::nullopt, whichever project is asked for.
    std::optional<QString> getPinnedDeviceId() const override;
    std::optional<QString> getPinnedDeviceIdForProject(const QString& projectId) const override;
    PinnedDevicesByProject getAllPinnedDevicesByProject() const override;

    QCoro::Task<void> pinDevice(QString deviceId) override;
    QCoro::Task<void> pinDeviceForProject(QString projectId, QString deviceId) override;
    QCoro::Task<void> unpinDevice() override;
    QCoro::Task<void> unpinDeviceForProject(QString projectId) override;
    QCoro::Task<void> migrateGlobalPinToPerProject(QStringList projectIds) override;
    // Gives a separate default-built stream on each call; pin writes do not feed it.
    Stream<std::optional<QString>> pinChanges() override;

    // Absent rather than some early date, so callers must handle a missing time before comparing
    // ages.
    std::optional<DateTime> lastPinnedAt() const override;
    std::optional<DateTime> lastPinnedAtForProject(const QString& projectId) const override;
    std::optional<DateTime> localPinSetAt() const override;
    std::optional<DateTime> localPinSetAtForProject(const QString& projectId) const override;
    // Completes without reading the clock: localPinSetAt stays absent afterwards.
    QCoro::Task<void> refreshPinGraceTimestamp() override;
    QCoro::Task<void> refreshPinGraceTimestampForProject(QString projectId) override;

    bool isAutoSyncEnabled() const override;
    // The argument has no effect, so a user's choice to switch off must be enforced elsewhere.
    QCoro::Task<void> setAutoSyncEnabled(bool enabled) override;

    std::optional<DateTime> getLastSyncedAt(const QString& projectId) const override;
    QCoro::Task<void> setLastSyncedAt(QString projectId, DateTime time) override;
    std::optional<DateTime> getLastUiSyncedAt(const QString& projectId) const override;
    QCoro::Task<void> setLastUiSyncedAt(QString projectId, DateTime time) override;
    std::optional<DateTime> getPeerLastSyncedAt(const QString& projectId, const QString& peerId) const override;
    QCoro::Task<void> setPeerLastSyncedAt(QString projectId, QString peerId, DateTime time) override;
    // Has no side effect and gives std::nullopt; a caller that needs an actual time has to use
    // getOrCreateSyncBaseline.
    std::optional<DateTime> getPeerOrProjectBaseline(const QString& projectId, const QString& peerId) const override;
    // Does not settle on one value per project and peer: a caller that needs the same baseline
    // throughout a run must keep the first result itself.
    QCoro::Task<DateTime> getOrCreateSyncBaseline(QString projectId, QString peerId) override;
    QCoro::Task<void> clearAllBaselinesForPeer(QString peerId) override;

    // Counts are per project and peer, and setting or clearing one leaves this answer unchanged.
    std::optional<qint64> getOwnSyncedCount(const QString& projectId, const QString& peerId) const override;
    QCoro::Task<void> setOwnSyncedCount(QString projectId, QString peerId, qint64 count) override;
    QCoro::Task<void> clearOwnSyncedCount(QString projectId, QString peerId) override;
    std::optional<qint64> getSyncedPeerCount(const QString& projectId, const QString& peerId) const override;
    QCoro::Task<void> setSyncedPeerCount(QString projectId, QString peerId, qint64 count) override;
    QCoro::Task<void> clearSyncedPeerCount(QString projectId, QString peerId) override;

    std::optional<QString> getLastAppliedHash(const QString& projectId, const QString& peerId) const override;
    QCoro::Task<void> setLastAppliedHash(QString projectId, QString peerId, QString hash) override;

    // The deadline is discarded, and this class declares no getter that could report it.
    QCoro::Task<void> setInitialTransferGraceUntil(QString projectId, QString peerId, DateTime until) override;

    // The cursor group follows one pattern: set and clear complete, and the getters stay at
    // std::nullopt, so clearing a cursor that was never set is harmless.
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

    // A missing contact time means "not recorded", not that the peer was never reached.
    std::optional<DateTime> getPeerLastContactAt(const QString& projectId, const QString& peerId) const override;
    QCoro::Task<void> setPeerLastContactAt(QString projectId, QString peerId, DateTime time) override;

    // Stays std::nullopt even right after setVclockGap, so a gap cannot be carried from one run to
    // the next through this store.
    std::optional<VclockGapRecord> getVclockGap(const QString& projectId, const QString& peerId) const override;
    QCoro::Task<void> setVclockGap(QString projectId, QString peerId, VclockGapRecord record) override;
    QCoro::Task<void> clearVclockGap(QString projectId, QString peerId) override;

private:
    // Shared with whoever else holds the clock, set once in the constructor and read only by
    // getOrCreateSyncBaseline.
    std::shared_ptr<WallClock> m_wallClock;
};

} // namespace tovrin
