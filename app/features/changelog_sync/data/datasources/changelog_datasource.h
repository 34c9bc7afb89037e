#pragma once

#include "core/infrastructure/database/watched_query.h"
#include "features/changelog_sync/data/datasources/changelog_query_terms.h"
#include "features/changelog_sync/domain/entities/sync_vclock.h"

#include <QList>
#include <QSet>
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>

namespace tovrin {

namespace db {
class Database;
} // namespace db

// Every read and write of change records a sync makes. Reads complete at once (the database is synchronous)
// but are tasks so that callers await them alike; the writes are plain calls, as the receive path runs them
// inside the replay's transaction.
class ChangelogDatasource {
public:
    virtual ~ChangelogDatasource() = default;

    // Reads.
    virtual QCoro::Task<QList<ChangelogEntry>>
    getChangelogsSince(QString projectId, DateTime since, std::optional<QString> sinceOriginDeviceId,
                       std::optional<qint64> sinceLocalIndex, std::optional<DateTime> afterCreatedAt,
                       std::optional<QString> afterOriginDeviceId, std::optional<qint64> afterLocalIndex,
                       ChangelogFilter filter) = 0;
    virtual QCoro::Task<QList<ChangelogEntry>> getChangelogsAfterCursor(QString projectId, DateTime afterCreatedAt,
                                                                        QString afterOriginDeviceId,
                                                                        qint64 afterLocalIndex,
                                                                        ChangelogFilter filter) = 0;
    virtual QCoro::Task<QList<ChangelogEntry>> getChangelogsAfterHash(QString projectId, QString afterHash,
                                                                      ChangelogFilter filter) = 0;
    virtual QCoro::Task<std::optional<ChangelogEntry>> getEntryByHash(QString projectId, QString hash) = 0;
    virtual QCoro::Task<qint64> getChangelogsCount(QString projectId, DateTime since,
                                                   std::optional<QString> sinceOriginDeviceId,
                                                   std::optional<qint64> sinceLocalIndex, ChangelogFilter filter) = 0;
    virtual QCoro::Task<qint64> getChangelogsCountAfterHash(QString projectId, QString afterHash,
                                                            ChangelogFilter filter) = 0;
    virtual QCoro::Task<QList<ChangelogEntry>>
    getChangelogsByOriginAfterLocalIndex(QString projectId, QString originDeviceId, qint64 afterLocalIndex, int limit,
                                         std::optional<QStringList> allowedTypes) = 0;
    virtual QCoro::Task<std::optional<DateTime>> getMaxCreatedAtForProject(QString projectId) = 0;
    // Those of the ids that some change record of the project names as an object of this type.
    virtual QCoro::Task<QSet<QString>> getObjectIdsNamedInProject(QString projectId, QString objectType,
                                                                  QStringList objectIds) = 0;
    virtual QCoro::Task<std::map<QString, SyncVclock>> getLocalMaxIndexVclockPerProject(QStringList projectIds) = 0;
    virtual QCoro::Task<std::map<QString, qint64>> getLocalMaxIndexPerProject(QString deviceId,
                                                                              QStringList projectIds) = 0;

    // Counts and maxima; a watch emits now and after every committed change to the change records, until
    // its handle is dropped.
    virtual std::unique_ptr<db::WatchedQuery<qint64>> watchLogicalActionCount(QString projectId) = 0;
    // The watch's value, read once.
    virtual QCoro::Task<qint64> getLogicalActionCount(QString projectId) = 0;
    virtual std::unique_ptr<db::WatchedQuery<qint64>> watchMaxReceivedLocalIndexFromDevice(QString deviceId,
                                                                                           QString projectId) = 0;
    virtual QCoro::Task<qint64> getMaxReceivedLocalIndexFromDevice(QString deviceId, QString projectId) = 0;
    virtual std::unique_ptr<db::WatchedQuery<qint64>>
    watchUnsyncedCountForPeer(QString peerId, QString projectId, std::optional<DateTime> since,
                              std::optional<qint64> sinceLocalIndex, std::optional<QString> sinceOriginDeviceId) = 0;
    virtual QCoro::Task<qint64> getUnsyncedCountForPeer(QString peerId, QString projectId,
                                                        std::optional<DateTime> since,
                                                        std::optional<qint64> sinceLocalIndex,
                                                        std::optional<QString> sinceOriginDeviceId) = 0;
    virtual QCoro::Task<qint64> getUnsyncedCount(QString projectId) = 0;
    virtual QCoro::Task<std::optional<DateTime>> getMaxReceivedTimelineTsFromDevice(QString deviceId,
                                                                                    QString projectId) = 0;

    // Writes.
    virtual QSet<QString> getExistingChangelogIds(const QStringList& ids) = 0;
    virtual int insertReceivedChangelogs(const QList<ChangelogEntry>& entries) = 0;
    // The replay's persist step (ChangelogReplayRepository::Persist): run inside its transaction, through
    // the database the replay gives it (the database worker's for a bulk apply).
    virtual int insertReceivedChangelogs(db::Database& database, const QList<ChangelogEntry>& entries) = 0;

    // One-shot reads for callers that hold only this interface: the same results as the operations named.
    QCoro::Task<std::map<QString, SyncVclock>> readLocalMaxIndexVclockPerProject(QStringList projectIds) {
        return getLocalMaxIndexVclockPerProject(std::move(projectIds));
    }
    QCoro::Task<qint64> readMaxReceivedLocalIndexFromDevice(QString deviceId, QString projectId) {
        return getMaxReceivedLocalIndexFromDevice(std::move(deviceId), std::move(projectId));
    }
    QCoro::Task<std::optional<DateTime>> readMaxReceivedTimelineTsFromDevice(QString deviceId, QString projectId) {
        return getMaxReceivedTimelineTsFromDevice(std::move(deviceId), std::move(projectId));
    }
    QCoro::Task<qint64> readUnsyncedCount(QString projectId) { return getUnsyncedCount(std::move(projectId)); }
    QCoro::Task<qint64> readUnsyncedCountForPeer(QString peerId, QString projectId, std::optional<DateTime> since,
                                                 std::optional<qint64> sinceLocalIndex,
                                                 std::optional<QString> sinceOriginDeviceId) {
        return getUnsyncedCountForPeer(std::move(peerId), std::move(projectId), since, sinceLocalIndex,
                                       std::move(sinceOriginDeviceId));
    }
};

// The data source over this database, built with the sync category's logger.
std::shared_ptr<ChangelogDatasource> createChangelogDatasource(std::shared_ptr<db::Database> database);

} // namespace tovrin
