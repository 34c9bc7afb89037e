/*
 * Keeps sync state in public hash maps, so a test can seed it before a session runs and inspect it
 * afterwards. Reads look up one entry by project id or by project and peer, and give nullopt when
 * it is missing; the peer-or-project reads try the peer's entry first. Baselines and cursors are
 * tied together: writing a baseline removes the cursor under the same key, and a cursor can be
 * read only while its baseline exists. Code that stores both must therefore write the baseline
 * first and the cursor after it.
 */
#pragma once

#include "core/domain/services/sync/no_op_pinned_device_storage.h"
#include "support/fake_wall_clock.h"

#include <QHash>
#include <QPair>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace tovrin::test {

// The per-peer sync state a session reads and writes, kept in maps: pins with their times, baselines with
// their cursors (a baseline write clears its cursor, as the real store does), counts and the resume hash.
// Everything else stays inert. Tests set and read the maps directly.
class MemoryPinnedDeviceStorage final : public NoOpPinnedDeviceStorage {
public:
    using Key = QPair<QString, QString>;

    // The clock goes straight to the base class. No method below reads it, so the times returned
    // are those that were stored, or freshBaseline.
    MemoryPinnedDeviceStorage() : NoOpPinnedDeviceStorage(std::make_shared<FakeWallClock>()) {}

    std::optional<QString> globalPin;
    std::optional<DateTime> globalPinnedAt;
    QHash<QString, QString> projectPins;
    QHash<QString, DateTime> projectBaselines;
    // Keys are project id first, peer id second. Both are QString, so a swapped pair still
    // compiles and simply finds nothing.
    QHash<Key, DateTime> peerBaselines;
    QHash<QString, SyncBaselineCursor> projectCursors;
    QHash<Key, SyncBaselineCursor> peerCursors;
    QHash<Key, qint64> ownCounts;
    QHash<Key, qint64> peerCounts;
    QHash<Key, QString> appliedHashes;
    // Every store write, in order ("setPeerLastSyncedAt", …).
    QStringList writes;

    std::optional<QString> getPinnedDeviceId() const override { return globalPin; }
    std::optional<QString> getPinnedDeviceIdForProject(const QString& projectId) const override {
        const auto found = projectPins.find(projectId);
        // A project without its own pin gives nullopt here and does not fall back to globalPin.
        return found == projectPins.end() ? std::nullopt : std::optional<QString>(*found);
    }
    std::optional<DateTime> lastPinnedAt() const override { return globalPinnedAt; }

    std::optional<DateTime> getLastSyncedAt(const QString& projectId) const override {
        return value(projectBaselines, projectId);
    }
    // The task starts eagerly and has no co_await, so the maps are already changed when the call
    // returns, even if the caller never awaits it. The same holds for the other setters.
    QCoro::Task<void> setLastSyncedAt(QString projectId, DateTime time) override {
        writes.append(QStringLiteral("setLastSyncedAt"));
        // Normalised to UTC on the way in. A test that fills projectBaselines directly skips this
        // step and gets back exactly what it put in.
        projectBaselines.insert(projectId, time.toUtc());
        projectCursors.remove(projectId);
        co_return;
    }
    std::optional<DateTime> getPeerLastSyncedAt(const QString& projectId, const QString& peerId) const override {
        return value(peerBaselines, Key(projectId, peerId));
    }
    QCoro::Task<void> setPeerLastSyncedAt(QString projectId, QString peerId, DateTime time) override {
        writes.append(QStringLiteral("setPeerLastSyncedAt"));
        peerBaselines.insert(Key(projectId, peerId), time.toUtc());
        // Only the cursor of this peer goes; the project's cursor and those of other peers stay.
        peerCursors.remove(Key(projectId, peerId));
        co_return;
    }
    std::optional<DateTime> getPeerOrProjectBaseline(const QString& projectId, const QString& peerId) const override {
        // The peer's own time wins even when the project's is later: with the peer at 1 March and
        // the project at 5 March, the result is 1 March.
        if (auto peer = getPeerLastSyncedAt(projectId, peerId)) {
            return peer;
        }
        return getLastSyncedAt(projectId);
    }
    QCoro::Task<DateTime> getOrCreateSyncBaseline(QString projectId, QString peerId) override {
        if (auto found = getPeerOrProjectBaseline(projectId, peerId)) {
            co_return *found;
        }
        // The new baseline belongs to the project, not the peer, so another peer without a
        // baseline of its own then finds the same value. It is inserted directly and leaves no
        // entry in writes.
        projectBaselines.insert(projectId, freshBaseline);
        co_return freshBaseline;
    }
    // Fixed, so that tests can compare against it. Change it before the first
    // getOrCreateSyncBaseline for a project; a later change does not touch a baseline already
    // stored.
    DateTime freshBaseline = DateTime::utc(2026, 3, 1);

    std::optional<SyncBaselineCursor> getProjectBaselineCursor(const QString& projectId) const override {
        return withBaseline(value(projectCursors, projectId), getLastSyncedAt(projectId));
    }
    QCoro::Task<void> setProjectBaselineCursor(QString projectId, SyncBaselineCursor cursor) override {
        writes.append(QStringLiteral("setProjectBaselineCursor"));
        // Stored as given even when the project has no baseline. Until there is one it reads back
        // as nullopt, and setLastSyncedAt would remove it.
        projectCursors.insert(projectId, cursor);
        co_return;
    }
    QCoro::Task<void> clearProjectBaselineCursor(QString projectId) override {
        // Recorded even when there is no cursor to remove, so writes reflects calls, not changes.
        writes.append(QStringLiteral("clearProjectBaselineCursor"));
        projectCursors.remove(projectId);
        co_return;
    }
    std::optional<SyncBaselineCursor> getPeerBaselineCursor(const QString& projectId,
                                                            const QString& peerId) const override {
        return withBaseline(value(peerCursors, Key(projectId, peerId)), getPeerLastSyncedAt(projectId, peerId));
    }
    QCoro::Task<void> setPeerBaselineCursor(QString projectId, QString peerId, SyncBaselineCursor cursor) override {
        writes.append(QStringLiteral("setPeerBaselineCursor"));
        peerCursors.insert(Key(projectId, peerId), cursor);
        co_return;
    }
    QCoro::Task<void> clearPeerBaselineCursor(QString projectId, QString peerId) override {
        writes.append(QStringLiteral("clearPeerBaselineCursor"));
        peerCursors.remove(Key(projectId, peerId));
        co_return;
    }
    std::optional<SyncBaselineCursor> getPeerOrProjectBaselineCursor(const QString& projectId,
                                                                     const QString& peerId) const override {
        // The fallback depends on the cursor, not on the baseline: a peer with its own baseline
        // but no cursor gets the project's cursor, stamped with the project's baseline time.
        if (auto peer = getPeerBaselineCursor(projectId, peerId)) {
            return peer;
        }
        return getProjectBaselineCursor(projectId);
    }

    std::optional<qint64> getOwnSyncedCount(const QString& projectId, const QString& peerId) const override {
        return value(ownCounts, Key(projectId, peerId));
    }
    QCoro::Task<void> setOwnSyncedCount(QString projectId, QString peerId, qint64 count) override {
        // Counts leave no entry in writes; check them through the map or the getter.
        ownCounts.insert(Key(projectId, peerId), count);
        co_return;
    }
    std::optional<qint64> getSyncedPeerCount(const QString& projectId, const QString& peerId) const override {
        return value(peerCounts, Key(projectId, peerId));
    }
    QCoro::Task<void> setSyncedPeerCount(QString projectId, QString peerId, qint64 count) override {
        peerCounts.insert(Key(projectId, peerId), count);
        co_return;
    }
    std::optional<QString> getLastAppliedHash(const QString& projectId, const QString& peerId) const override {
        return value(appliedHashes, Key(projectId, peerId));
    }
    QCoro::Task<void> setLastAppliedHash(QString projectId, QString peerId, QString hash) override {
        appliedHashes.insert(Key(projectId, peerId), hash);
        co_return;
    }

private:
    template <typename K, typename V>
    static std::optional<V> value(const QHash<K, V>& map, const K& key) {
        // A const find inserts nothing, and a stored 0 or empty string stays distinct from a
        // missing entry.
        const auto found = map.find(key);
        return found == map.end() ? std::nullopt : std::optional<V>(*found);
    }
    // A stored cursor reads back at the time of the baseline beside it.
    static std::optional<SyncBaselineCursor> withBaseline(std::optional<SyncBaselineCursor> cursor,
                                                          const std::optional<DateTime>& baseline) {
        if (!cursor || !baseline) {
            return std::nullopt;
        }
        // Changes only the copy being returned; the map keeps the time the cursor was stored with.
        // A cursor saved with 10:00 beside a 09:00 baseline reads back as 09:00.
        cursor->timelineTs = *baseline;
        return cursor;
    }
};

} // namespace tovrin::test
