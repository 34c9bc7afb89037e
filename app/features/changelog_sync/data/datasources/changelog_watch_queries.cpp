/*
 * Provides counts and maxima over change records, once on request or as watches that follow the
 * table. All watches of one instance share a single update signal, created with the first watch,
 * which folds a burst of table changes into one notice on the event loop. Each watch pairs that
 * signal with a query that captures all it needs, including a share of the database. The logical
 * action watch also carries a running tally from run to run, while the others query afresh.
 */
#include "features/changelog_sync/data/datasources/changelog_watch_queries.h"

#include "core/infrastructure/database/database.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/event_loop.h"
#include "core/util/json.h"
#include "features/changelog_sync/data/datasources/changelog_query_terms.h"

#include <memory>
#include <optional>
#include <utility>

namespace tovrin {

namespace {

// Used both to recognise a table change and to announce it to the watches. The two must be the
// same name, or a watch would never match the notice sent to it.
const QString kWatchedChangelogs = QStringLiteral("changelogs");

// Reads the first column by position, so the statements need no alias. A MAX over no rows gives
// null and becomes 0, which means a result of 0 can stand for no records at all.
qint64 watchScalar(db::Database& database, const QString& sql, const db::SqlParams& params) {
    const auto rows = database.customSelect(sql, params);
    if (rows.empty() || rows.front().entries().empty() || rows.front().entries().front().second.isNull()) {
        return 0;
    }
    return rows.front().entries().front().second.toInteger();
}

// A null receipt time marks a record made on this device, so records received from others are not
// counted as waiting. Without `since` the two cursor values are not looked at, and every record
// made here for the project is a candidate.
db::Where unsyncedForPeer(const QString& peerId, const QString& projectId, const std::optional<DateTime>& since,
                          const std::optional<qint64>& sinceLocalIndex,
                          const std::optional<QString>& sinceOriginDeviceId) {
    db::Where where = db::Where::eq("project_id", projectId) && db::Where::isNull("received_at");
    if (since) {
        // Not the timeline index's bound: walked from the baseline, it would pass every record received
        // since (a whole sync's); the project's records made here are found through their own index.
        where = where && changelog_terms::sinceFilter(*since, sinceOriginDeviceId, sinceLocalIndex, false);
    }
    return where && db::Where::raw(QStringLiteral("origin_device_id <> ?"), {db::SqlValue(peerId)});
}

// Records that share origin, object and timeline time count as one action. Five records, three
// with one such key and two with another, give 2. The tally below groups by the same key and must
// change together with this one.
qint64 watchLogicalActions(db::Database& database, const QString& projectId) {
    return watchScalar(database,
                       QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM changelogs WHERE project_id = ? GROUP BY "
                                      "origin_device_id, object_type, object_id, COALESCE(received_at, created_at))"),
                       {projectId});
}

// A project's total of logical actions followed from one run of its watch to the next. The first run counts
// the project's records in full; after that a run reads only the records committed since the run before
// (rowids only grow while records are only added) and adds the logical actions they begin, each looked up
// among the earlier records through the object index. So a sync committing batch after batch costs each
// run the batches' records, not the whole project. Records are removed only with their project; a run that
// finds the project's earlier records reaching less far (their lowest or highest rowid moved), or the
// highest rowid below the last one, counts in full again.
class WatchedLogicalActionTally {
public:
    // Suppose the last run stopped at rowid 100 with a total of 40, and the table now ends at 130.
    // If the project's new records form 12 groups and 3 of those already had a record at or below
    // 100, 9 are added and the total becomes 49.
    qint64 read(db::Database& database, const QString& projectId) {
        const qint64 top = watchScalar(database, QStringLiteral("SELECT MAX(rowid) FROM changelogs"), {});
        // The reach is measured again up to the old rowid, not the new top, so added records
        // cannot change it and a difference means earlier ones are gone. The test for a first run
        // comes first because the other two read the stored state.
        if (!m_counted || top < m_counted->lastRowid ||
            reachOf(database, projectId, m_counted->lastRowid) != m_counted->reach) {
            return countInFull(database, projectId, top);
        }
        // Only valid after the reach check. The highest rowid may belong to another project and
        // stay put while this project's records are removed.
        if (top == m_counted->lastRowid) {
            return m_counted->total;
        }
        // NOT INDEXED keeps the outer query off the secondary indexes, leaving it to walk just the
        // new rowid range. HAVING then drops each group that an earlier record already began, so
        // an action split over two batches is counted once.
        const qint64 begun = watchScalar(
            database,
            QStringLiteral(
                "SELECT COUNT(*) FROM (SELECT 1 FROM changelogs AS n NOT INDEXED WHERE n.rowid > ?1 AND n.rowid <= ?2 "
                "AND n.project_id = ?3 GROUP BY n.origin_device_id, n.object_type, n.object_id, "
                "COALESCE(n.received_at, n.created_at) HAVING NOT EXISTS (SELECT 1 FROM changelogs AS o WHERE "
                "o.object_id = n.object_id AND o.rowid <= ?1 AND o.project_id = ?3 AND o.origin_device_id = "
                "n.origin_device_id AND o.object_type = n.object_type AND COALESCE(o.received_at, o.created_at) = "
                "COALESCE(n.received_at, n.created_at)))"),
            {m_counted->lastRowid, top, projectId});
        m_counted->lastRowid = top;
        // Measured up to the new top, since the next run repeats the measurement up to that rowid
        // and expects the same pair.
        m_counted->reach = reachOf(database, projectId, top);
        m_counted->total += begun;
        return m_counted->total;
    }

private:
    // The lowest and highest rowid of the project's records up to `top`: two steps down its index.
    using Reach = std::pair<qint64, qint64>;

    // Two separate subqueries, because SQLite can answer a lone MIN or MAX from an index but scans
    // when both are in one SELECT. A project without records gives 0 and 0 each time, so it does
    // not force a recount.
    static Reach reachOf(db::Database& database, const QString& projectId, qint64 top) {
        const auto rows = database.customSelect(
            QStringLiteral("SELECT (SELECT MIN(rowid) FROM changelogs WHERE project_id = ?1 AND rowid <= ?2) AS low, "
                           "(SELECT MAX(rowid) FROM changelogs WHERE project_id = ?1 AND rowid <= ?2) AS high"),
            {projectId, top});
        if (rows.empty()) {
            return {0, 0};
        }
        const db::SqlValue low = rows.front().value(QStringLiteral("low"));
        const db::SqlValue high = rows.front().value(QStringLiteral("high"));
        return {low.isNull() ? 0 : low.toInteger(), high.isNull() ? 0 : high.toInteger()};
    }

    // The three values describe one moment and are only meaningful together: the total covers the
    // project's records up to lastRowid, and reach is how those records are recognised later.
    struct Counted {
        qint64 lastRowid = 0;
        Reach reach;
        qint64 total = 0;
    };

    // Bounded by the highest rowid read first, so a batch committed meanwhile is left to the next run.
    qint64 countInFull(db::Database& database, const QString& projectId, qint64 top) {
        Counted counted;
        counted.lastRowid = top;
        counted.reach = reachOf(database, projectId, top);
        counted.total = watchScalar(
            database,
            QStringLiteral(
                "SELECT COUNT(*) FROM (SELECT 1 FROM changelogs WHERE project_id = ? AND rowid <= ? GROUP BY "
                "origin_device_id, object_type, object_id, COALESCE(received_at, created_at))"),
            {projectId, top});
        // Stored only once every query has succeeded, so a failure midway leaves the previous
        // state as it was.
        m_counted = counted;
        return counted.total;
    }

    std::optional<Counted> m_counted;
};

qint64 watchMaxLocalIndex(db::Database& database, const QString& deviceId, const QString& projectId) {
    return watchScalar(
        database,
        QStringLiteral("SELECT MAX(local_index) FROM changelogs WHERE project_id = ? AND origin_device_id = ?"),
        {projectId, deviceId});
}

} // namespace

// Turns many table updates into one notice per pass of the event loop: twenty commits before the
// posted call runs cause one rerun of each watch, not twenty. It has to be owned by a shared_ptr
// before follow is called, because the callbacks reach it through weak_from_this.
class ChangelogWatchQueries::CoalescedUpdates : public std::enable_shared_from_this<CoalescedUpdates> {
public:
    void follow(const Stream<QSet<QString>>& tableUpdates) {
        // A weak pointer, since this object holds the subscription: a strong one in the listener
        // could form a cycle that keeps both alive.
        const std::weak_ptr<CoalescedUpdates> weak = weak_from_this();
        m_subscription = tableUpdates.listen([weak](const QSet<QString>& changed) {
            if (const auto self = weak.lock(); self && changed.contains(kWatchedChangelogs)) {
                self->noteChange();
            }
        });
    }
    Stream<QSet<QString>> stream() const { return m_controller.stream(); }

private:
    void noteChange() {
        if (m_pending) {
            return;
        }
        m_pending = true;
        const std::weak_ptr<CoalescedUpdates> weak = weak_from_this();
        postToEventLoop(
            [weak] {
                if (const auto self = weak.lock()) {
                    // Cleared before the notice goes out, so a change made while listeners react
                    // posts a further notice instead of being swallowed.
                    self->m_pending = false;
                    self->m_controller.add(QSet<QString>{kWatchedChangelogs});
                }
            },
            QStringLiteral("change-record updates"));
    }

    StreamController<QSet<QString>> m_controller;
    Subscription m_subscription;
    // True from the moment a notice is posted until it runs; changes in between are covered by
    // that notice.
    bool m_pending = false;
};

ChangelogWatchQueries::ChangelogWatchQueries(std::shared_ptr<db::Database> database,
                                             std::shared_ptr<CategorizedLogger> log)
    : m_database(std::move(database)), m_log(std::move(log)) {}

// The subscription to the database starts with the first watch, so an instance used only for
// single counts never listens. Later watches reuse the same signal.
std::unique_ptr<db::WatchedQuery<qint64>> ChangelogWatchQueries::watchCount(std::function<qint64()> query) const {
    if (!m_updates) {
        m_updates = std::make_shared<CoalescedUpdates>();
        m_updates->follow(m_database->tableUpdates());
    }
    return std::make_unique<db::WatchedQuery<qint64>>(m_updates->stream(), QSet<QString>{kWatchedChangelogs},
                                                      std::move(query));
}

qint64 ChangelogWatchQueries::getLogicalActionCount(const QString& projectId) {
    return watchLogicalActions(*m_database, projectId);
}

// Each watch gets its own tally, as the state belongs to one project. It sits behind a shared_ptr
// so that copies of the std::function keep using one state instead of each counting on its own.
std::unique_ptr<db::WatchedQuery<qint64>> ChangelogWatchQueries::watchLogicalActionCount(const QString& projectId) {
    return watchCount([database = m_database, projectId, tally = std::make_shared<WatchedLogicalActionTally>()] {
        return tally->read(*database, projectId);
    });
}

// Filters by origin and project only, not by receipt, so this device's own id gives the highest
// index made here. No records gives 0.
qint64 ChangelogWatchQueries::getMaxReceivedLocalIndexFromDevice(const QString& deviceId, const QString& projectId) {
    return watchMaxLocalIndex(*m_database, deviceId, projectId);
}

std::unique_ptr<db::WatchedQuery<qint64>>
ChangelogWatchQueries::watchMaxReceivedLocalIndexFromDevice(const QString& deviceId, const QString& projectId) {
    return watchCount(
        [database = m_database, deviceId, projectId] { return watchMaxLocalIndex(*database, deviceId, projectId); });
}

// Uses the same condition as the watch, so a single count and a watch with equal arguments agree
// on the same data.
qint64 ChangelogWatchQueries::getUnsyncedCountForPeer(const QString& peerId, const QString& projectId,
                                                      const std::optional<DateTime>& since,
                                                      const std::optional<qint64>& sinceLocalIndex,
                                                      const std::optional<QString>& sinceOriginDeviceId) {
    const db::Where where = unsyncedForPeer(peerId, projectId, since, sinceLocalIndex, sinceOriginDeviceId);
    return watchScalar(*m_database, QStringLiteral("SELECT COUNT(id) FROM changelogs WHERE ") + where.sql,
                       where.params);
}

std::unique_ptr<db::WatchedQuery<qint64>> ChangelogWatchQueries::watchUnsyncedCountForPeer(
    const QString& peerId, const QString& projectId, const std::optional<DateTime>& since,
    const std::optional<qint64>& sinceLocalIndex, const std::optional<QString>& sinceOriginDeviceId) {
    m_log->d(QStringLiteral("Watching unsynced count for peer"),
             Json{{"projectId", projectId},
                  {"peerId", peerId},
                  {"since", since ? Json(since->toIso8601String()) : Json(nullptr)},
                  {"sinceOriginDeviceId", jsonOrNull(sinceOriginDeviceId)},
                  {"sinceLocalIndex", jsonOrNull(sinceLocalIndex)}});
    // Built now, so half a cursor fails the call rather than every run.
    const db::Where where = unsyncedForPeer(peerId, projectId, since, sinceLocalIndex, sinceOriginDeviceId);
    // Text and parameters are fixed for the life of the watch. When the peer's baseline moves on,
    // a new watch is needed, as this one keeps counting from the old position.
    const QString sql = QStringLiteral("SELECT COUNT(id) FROM changelogs WHERE ") + where.sql;
    return watchCount(
        [database = m_database, sql, params = where.params] { return watchScalar(*database, sql, params); });
}

// Depends on no peer or baseline: it counts every record made here for the project, including
// those a peer may already have.
qint64 ChangelogWatchQueries::getUnsyncedCount(const QString& projectId) {
    return watchScalar(*m_database,
                       QStringLiteral("SELECT COUNT(id) FROM changelogs WHERE project_id = ? AND received_at IS NULL"),
                       {projectId});
}

// Takes the time of the record with the highest local index, not the latest time. If index 8
// stands at 10:00 and index 9 at 09:58, the result is 09:58. No record from the device gives
// nullopt.
std::optional<DateTime> ChangelogWatchQueries::getMaxReceivedTimelineTsFromDevice(const QString& deviceId,
                                                                                  const QString& projectId) {
    const auto rows = m_database->customSelect(
        QStringLiteral("SELECT COALESCE(received_at, created_at) AS timeline FROM changelogs WHERE project_id = ? AND "
                       "origin_device_id = ? ORDER BY local_index DESC LIMIT 1"),
        {projectId, deviceId});
    if (rows.empty()) {
        return std::nullopt;
    }
    return rows.front().value(QStringLiteral("timeline")).toTime();
}

} // namespace tovrin
