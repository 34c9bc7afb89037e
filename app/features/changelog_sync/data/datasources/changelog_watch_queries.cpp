#include "features/changelog_sync/data/datasources/changelog_watch_queries.h"

#include "core/infrastructure/database/database.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/event_loop.h"
#include "core/util/json.h"
#include "features/changelog_sync/data/datasources/changelog_query_terms.h"

namespace tovrin {

namespace {

const QString kWatchedChangelogs = QStringLiteral("changelogs");

qint64 watchScalar(db::Database& database, const QString& sql, const db::SqlParams& params) {
    const auto rows = database.customSelect(sql, params);
    if (rows.empty() || rows.front().entries().empty() || rows.front().entries().front().second.isNull()) {
        return 0;
    }
    return rows.front().entries().front().second.toInteger();
}

db::Where unsyncedForPeer(const QString& peerId, const QString& projectId, const std::optional<DateTime>& since,
                          const std::optional<qint64>& sinceLocalIndex,
                          const std::optional<QString>& sinceOriginDeviceId) {
    db::Where where = db::Where::eq("project_id", projectId) && db::Where::isNull("received_at");
    if (since) {
        where = where && changelog_terms::sinceFilter(*since, sinceOriginDeviceId, sinceLocalIndex);
    }
    return where && db::Where::raw(QStringLiteral("origin_device_id <> ?"), {db::SqlValue(peerId)});
}

qint64 watchLogicalActions(db::Database& database, const QString& projectId) {
    return watchScalar(database,
                       QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM changelogs WHERE project_id = ? GROUP BY "
                                      "origin_device_id, object_type, object_id, COALESCE(received_at, created_at))"),
                       {projectId});
}

qint64 watchMaxLocalIndex(db::Database& database, const QString& deviceId, const QString& projectId) {
    return watchScalar(
        database,
        QStringLiteral("SELECT MAX(local_index) FROM changelogs WHERE project_id = ? AND origin_device_id = ?"),
        {projectId, deviceId});
}

} // namespace

class ChangelogWatchQueries::CoalescedUpdates : public std::enable_shared_from_this<CoalescedUpdates> {
public:
    void follow(const Stream<QSet<QString>>& tableUpdates) {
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
                    self->m_pending = false;
                    self->m_controller.add(QSet<QString>{kWatchedChangelogs});
                }
            },
            QStringLiteral("change-record updates"));
    }

    StreamController<QSet<QString>> m_controller;
    Subscription m_subscription;
    bool m_pending = false;
};

ChangelogWatchQueries::ChangelogWatchQueries(std::shared_ptr<db::Database> database,
                                             std::shared_ptr<CategorizedLogger> log)
    : m_database(std::move(database)), m_log(std::move(log)) {}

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

std::unique_ptr<db::WatchedQuery<qint64>> ChangelogWatchQueries::watchLogicalActionCount(const QString& projectId) {
    return watchCount([database = m_database, projectId] { return watchLogicalActions(*database, projectId); });
}

qint64 ChangelogWatchQueries::getMaxReceivedLocalIndexFromDevice(const QString& deviceId, const QString& projectId) {
    return watchMaxLocalIndex(*m_database, deviceId, projectId);
}

std::unique_ptr<db::WatchedQuery<qint64>>
ChangelogWatchQueries::watchMaxReceivedLocalIndexFromDevice(const QString& deviceId, const QString& projectId) {
    return watchCount(
        [database = m_database, deviceId, projectId] { return watchMaxLocalIndex(*database, deviceId, projectId); });
}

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
    const QString sql = QStringLiteral("SELECT COUNT(id) FROM changelogs WHERE ") + where.sql;
    return watchCount(
        [database = m_database, sql, params = where.params] { return watchScalar(*database, sql, params); });
}

qint64 ChangelogWatchQueries::getUnsyncedCount(const QString& projectId) {
    return watchScalar(*m_database,
                       QStringLiteral("SELECT COUNT(id) FROM changelogs WHERE project_id = ? AND received_at IS NULL"),
                       {projectId});
}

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
