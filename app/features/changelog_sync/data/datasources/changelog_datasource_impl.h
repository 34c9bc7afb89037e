/*
 * Puts an asynchronous face on the three synchronous query classes held below. Reads come back as
 * QCoro tasks, live counts as watch objects the caller owns, and the id lookup and the inserts as
 * plain calls that finish before they return. A paged read keeps no position between calls, so the
 * caller passes the last record it received, or that record's hash, to get the next page.
 */
#pragma once

#include "features/changelog_sync/data/datasources/changelog_datasource.h"
#include "features/changelog_sync/data/datasources/changelog_read_queries.h"
#include "features/changelog_sync/data/datasources/changelog_watch_queries.h"
#include "features/changelog_sync/data/datasources/changelog_write_queries.h"

namespace tovrin {

// Hands each operation to the query class that serves it, arguments unchanged.
class ChangelogDatasourceImpl final : public ChangelogDatasource {
public:
    // Shares ownership of the database, so it stays open at least as long as this object holds it.
    explicit ChangelogDatasourceImpl(std::shared_ptr<db::Database> database);

    // Parameters are taken by value because a coroutine stores its own copies in its frame. A
    // reference to a caller's temporary could dangle once the task suspends.
    QCoro::Task<QList<ChangelogEntry>>
    getChangelogsSince(QString projectId, DateTime since, std::optional<QString> sinceOriginDeviceId,
                       std::optional<qint64> sinceLocalIndex, std::optional<DateTime> afterCreatedAt,
                       std::optional<QString> afterOriginDeviceId, std::optional<qint64> afterLocalIndex,
                       ChangelogFilter filter) override;
    QCoro::Task<QList<ChangelogEntry>> getChangelogsAfterCursor(QString projectId, DateTime afterCreatedAt,
                                                                QString afterOriginDeviceId, qint64 afterLocalIndex,
                                                                ChangelogFilter filter) override;
    QCoro::Task<QList<ChangelogEntry>> getChangelogsAfterHash(QString projectId, QString afterHash,
                                                              ChangelogFilter filter) override;
    QCoro::Task<std::optional<ChangelogEntry>> getEntryByHash(QString projectId, QString hash) override;
    QCoro::Task<qint64> getChangelogsCount(QString projectId, DateTime since,
                                           std::optional<QString> sinceOriginDeviceId,
                                           std::optional<qint64> sinceLocalIndex, ChangelogFilter filter) override;
    // Returns 0 both when the hash is unknown to the project and when nothing follows its record.
    // Ask getEntryByHash when the difference matters.
    QCoro::Task<qint64> getChangelogsCountAfterHash(QString projectId, QString afterHash,
                                                    ChangelogFilter filter) override;
    // The caller sets the limit here instead of the fixed page size. To go on, pass the local
    // index of the last entry received.
    QCoro::Task<QList<ChangelogEntry>>
    getChangelogsByOriginAfterLocalIndex(QString projectId, QString originDeviceId, qint64 afterLocalIndex, int limit,
                                         std::optional<QStringList> allowedTypes) override;
    // Looks at creation times only, so it can differ from the timeline time that pages are ordered
    // by. A project without records gives nullopt.
    QCoro::Task<std::optional<DateTime>> getMaxCreatedAtForProject(QString projectId) override;
    QCoro::Task<QSet<QString>> getObjectIdsNamedInProject(QString projectId, QString objectType,
                                                          QStringList objectIds) override;
    QCoro::Task<std::map<QString, SyncVclock>> getLocalMaxIndexVclockPerProject(QStringList projectIds) override;
    // A project in which the device has no records is missing from the map rather than present
    // with 0.
    QCoro::Task<std::map<QString, qint64>> getLocalMaxIndexPerProject(QString deviceId,
                                                                      QStringList projectIds) override;

    std::unique_ptr<db::WatchedQuery<qint64>> watchLogicalActionCount(QString projectId) override;
    QCoro::Task<qint64> getLogicalActionCount(QString projectId) override;
    std::unique_ptr<db::WatchedQuery<qint64>> watchMaxReceivedLocalIndexFromDevice(QString deviceId,
                                                                                   QString projectId) override;
    QCoro::Task<qint64> getMaxReceivedLocalIndexFromDevice(QString deviceId, QString projectId) override;
    // The local index comes before the origin device id here, the reverse of the paged reads. Two
    // nullopt arguments compile in either order, so check the order when adding values.
    std::unique_ptr<db::WatchedQuery<qint64>>
    watchUnsyncedCountForPeer(QString peerId, QString projectId, std::optional<DateTime> since,
                              std::optional<qint64> sinceLocalIndex,
                              std::optional<QString> sinceOriginDeviceId) override;
    QCoro::Task<qint64> getUnsyncedCountForPeer(QString peerId, QString projectId, std::optional<DateTime> since,
                                                std::optional<qint64> sinceLocalIndex,
                                                std::optional<QString> sinceOriginDeviceId) override;
    QCoro::Task<qint64> getUnsyncedCount(QString projectId) override;
    QCoro::Task<std::optional<DateTime>> getMaxReceivedTimelineTsFromDevice(QString deviceId,
                                                                            QString projectId) override;

    // Not a task: the list can be a reference because the call is over before the caller's
    // argument can go away.
    QSet<QString> getExistingChangelogIds(const QStringList& ids) override;
    int insertReceivedChangelogs(const QList<ChangelogEntry>& entries) override;
    int insertReceivedChangelogs(db::Database& database, const QList<ChangelogEntry>& entries) override;

private:
    // Runs read(database) on the database worker when the database is a file: a count or a vector clock
    // walks every record of a project, too long to hold the event loop for on a large one.
    template <typename Result, typename Read>
    QCoro::Task<Result> readOffTheLoop(Read read);

    // Declared before the query objects, so it is initialised first and released last.
    std::shared_ptr<db::Database> m_database;
    ChangelogReadQueries m_read;
    ChangelogWatchQueries m_watch;
    ChangelogWriteQueries m_write;
};

} // namespace tovrin
