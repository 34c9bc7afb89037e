#pragma once

#include "core/infrastructure/database/watched_query.h"
#include "core/util/date_time.h"

#include <QString>

#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;

namespace db {
class Database;
} // namespace db

// How far a project's change records reach: counts and maxima read once, and the ones the screens follow as
// watched queries that run again after every committed change to the change records. A watch runs until its
// handle is dropped.
class ChangelogWatchQueries {
public:
    ChangelogWatchQueries(std::shared_ptr<db::Database> database, std::shared_ptr<CategorizedLogger> log);

    // One logical action: the records one device wrote for one object in one timeline second, however many
    // fields they carry.
    qint64 getLogicalActionCount(const QString& projectId);
    std::unique_ptr<db::WatchedQuery<qint64>> watchLogicalActionCount(const QString& projectId);

    // The highest local index held from the device, received or made here; 0 when none.
    qint64 getMaxReceivedLocalIndexFromDevice(const QString& deviceId, const QString& projectId);
    std::unique_ptr<db::WatchedQuery<qint64>> watchMaxReceivedLocalIndexFromDevice(const QString& deviceId,
                                                                                   const QString& projectId);

    // Records made here and not originated by the peer, after the baseline when one is given (half a since
    // cursor then throws ArgumentError, before anything runs).
    qint64 getUnsyncedCountForPeer(const QString& peerId, const QString& projectId,
                                   const std::optional<DateTime>& since = std::nullopt,
                                   const std::optional<qint64>& sinceLocalIndex = std::nullopt,
                                   const std::optional<QString>& sinceOriginDeviceId = std::nullopt);
    std::unique_ptr<db::WatchedQuery<qint64>>
    watchUnsyncedCountForPeer(const QString& peerId, const QString& projectId,
                              const std::optional<DateTime>& since = std::nullopt,
                              const std::optional<qint64>& sinceLocalIndex = std::nullopt,
                              const std::optional<QString>& sinceOriginDeviceId = std::nullopt);

    // Records made here: the change-record count a sync request announces.
    qint64 getUnsyncedCount(const QString& projectId);

    // The timeline time of the device's record with the highest local index (not the latest timeline time);
    // none when the project has no record of it.
    std::optional<DateTime> getMaxReceivedTimelineTsFromDevice(const QString& deviceId, const QString& projectId);

private:
    class CoalescedUpdates;

    std::unique_ptr<db::WatchedQuery<qint64>> watchCount(std::function<qint64()> query) const;

    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<CategorizedLogger> m_log;
    // Commits to the change records within one turn of the event loop, reported once on the next turn: a
    // sync's many batches make each watch count again once per turn, not once per batch.
    mutable std::shared_ptr<CoalescedUpdates> m_updates;
};

} // namespace tovrin
