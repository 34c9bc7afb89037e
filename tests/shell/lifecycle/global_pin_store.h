/*
 * Stands in for the pin storage in tests that care about one pinned device and nothing else. A
 * test assigns the public fields directly, hands the object to the code under test and then reads
 * the same fields back. Unpinning is the one operation that changes state: it either clears the
 * pin and its time together and counts the call, or fails with a text the test chose and changes
 * nothing. The remaining reads give back default values, so callers take their "nothing recorded"
 * paths.
 */
#pragma once

#include "core/domain/services/sync/pinned_device_storage.h"

#include <stdexcept>

namespace tovrin::test {

// A pin store holding only the global pin and its time; every other part is empty and every write of
// it does nothing.
class GlobalPinStore final : public PinnedDeviceStorage {
public:
    // Reads the field at each call, so a test can set or clear the pin between two calls and the
    // next read sees it.
    std::optional<QString> getPinnedDeviceId() const override { return pinned; }
    std::optional<DateTime> lastPinnedAt() const override { return pinnedAt; }
    // A coroutine, so the exception for a chosen failure is kept in the returned task and reaches
    // the caller when it awaits that task, not at the call itself.
    QCoro::Task<void> unpinDevice() override {
        // The failure is checked before anything changes: after a failed unpin the pin, its time
        // and the count are as they were, so a count of 0 with a pin still set means no unpin
        // succeeded.
        if (unpinFailure) {
            throw std::runtime_error(unpinFailure->toStdString());
        }
        // Counts successful unpins, including those made when no device was pinned.
        ++unpins;
        pinned.reset();
        pinnedAt.reset();
        co_return;
    }

    std::optional<QString> getPinnedDeviceIdForProject(const QString&) const override { return {}; }
    PinnedDevicesByProject getAllPinnedDevicesByProject() const override { return {}; }
    std::optional<SyncBaselineCursor> getProjectBaselineCursor(const QString&) const override { return {}; }
    QCoro::Task<void> setProjectBaselineCursor(QString, SyncBaselineCursor) override { co_return; }
    QCoro::Task<void> clearProjectBaselineCursor(QString) override { co_return; }
    std::optional<SyncBaselineCursor> getPeerBaselineCursor(const QString&, const QString&) const override {
        return {};
    }
    QCoro::Task<void> setPeerBaselineCursor(QString, QString, SyncBaselineCursor) override { co_return; }
    QCoro::Task<void> clearPeerBaselineCursor(QString, QString) override { co_return; }
    // There is no fallback between peer and project here, since neither has a cursor to offer.
    std::optional<SyncBaselineCursor> getPeerOrProjectBaselineCursor(const QString&, const QString&) const override {
        return {};
    }
    std::optional<SyncBaselineCursor> getUiBaselineCursor(const QString&) const override { return {}; }
    QCoro::Task<void> clearUiBaselineCursor(QString) override { co_return; }
    std::optional<DateTime> getPeerLastContactAt(const QString&, const QString&) const override { return {}; }
    QCoro::Task<void> setPeerLastContactAt(QString, QString, DateTime) override { co_return; }
    std::optional<VclockGapRecord> getVclockGap(const QString&, const QString&) const override { return {}; }
    QCoro::Task<void> setVclockGap(QString, QString, VclockGapRecord) override { co_return; }
    QCoro::Task<void> clearVclockGap(QString, QString) override { co_return; }
    // Does not touch the pinned field. A test that needs a pinned device has to assign the field
    // itself, because pinning through the interface leaves the store as it was.
    QCoro::Task<void> pinDevice(QString) override { co_return; }
    QCoro::Task<void> pinDeviceForProject(QString, QString) override { co_return; }
    QCoro::Task<void> unpinDeviceForProject(QString) override { co_return; }
    // The global pin stays in place after this call, and no project gains one.
    QCoro::Task<void> migrateGlobalPinToPerProject(QStringList) override { co_return; }
    Stream<std::optional<QString>> pinChanges() override { return {}; }
    std::optional<DateTime> lastPinnedAtForProject(const QString&) const override { return {}; }
    // Stays empty even while pinnedAt holds a time; the two are not linked in this store.
    std::optional<DateTime> localPinSetAt() const override { return {}; }
    std::optional<DateTime> localPinSetAtForProject(const QString&) const override { return {}; }
    QCoro::Task<void> refreshPinGraceTimestamp() override { co_return; }
    QCoro::Task<void> refreshPinGraceTimestampForProject(QString) override { co_return; }
    // Empty braces give false for a bool, so automatic sync reads as off, also after it was
    // switched on through the setter.
    bool isAutoSyncEnabled() const override { return {}; }
    QCoro::Task<void> setAutoSyncEnabled(bool) override { co_return; }
    std::optional<DateTime> getLastSyncedAt(const QString&) const override { return {}; }
    QCoro::Task<void> setLastSyncedAt(QString, DateTime) override { co_return; }
    std::optional<DateTime> getLastUiSyncedAt(const QString&) const override { return {}; }
    QCoro::Task<void> setLastUiSyncedAt(QString, DateTime) override { co_return; }
    std::optional<DateTime> getPeerLastSyncedAt(const QString&, const QString&) const override { return {}; }
    QCoro::Task<void> setPeerLastSyncedAt(QString, QString, DateTime) override { co_return; }
    std::optional<DateTime> getPeerOrProjectBaseline(const QString&, const QString&) const override { return {}; }
    // Creates and keeps nothing: each call answers with a default-constructed DateTime, whichever
    // pair was asked for.
    QCoro::Task<DateTime> getOrCreateSyncBaseline(QString, QString) override { co_return DateTime{}; }
    QCoro::Task<void> clearAllBaselinesForPeer(QString) override { co_return; }
    std::optional<qint64> getOwnSyncedCount(const QString&, const QString&) const override { return {}; }
    QCoro::Task<void> setOwnSyncedCount(QString, QString, qint64) override { co_return; }
    QCoro::Task<void> clearOwnSyncedCount(QString, QString) override { co_return; }
    std::optional<qint64> getSyncedPeerCount(const QString&, const QString&) const override { return {}; }
    QCoro::Task<void> setSyncedPeerCount(QString, QString, qint64) override { co_return; }
    QCoro::Task<void> clearSyncedPeerCount(QString, QString) override { co_return; }
    std::optional<QString> getLastAppliedHash(const QString&, const QString&) const override { return {}; }
    QCoro::Task<void> setLastAppliedHash(QString, QString, QString) override { co_return; }
    QCoro::Task<void> setInitialTransferGraceUntil(QString, QString, DateTime) override { co_return; }

    // Set independently of pinnedAt, so a test can also build a pin without a time.
    std::optional<QString> pinned;
    std::optional<DateTime> pinnedAt;
    int unpins = 0;
    // When set, unpinning throws with this text.
    std::optional<QString> unpinFailure;
};

} // namespace tovrin::test
