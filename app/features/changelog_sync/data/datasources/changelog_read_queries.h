#pragma once

#include "features/changelog_sync/data/datasources/changelog_query_terms.h"
#include "features/changelog_sync/domain/entities/sync_vclock.h"

#include <QList>
#include <QSet>

#include <map>
#include <memory>

namespace tovrin {

class CategorizedLogger;

namespace db {
class Database;
} // namespace db

// The change records a peer is to receive, page by page in keyset order, with their counts, the
// backfill read and the per-project maxima behind the vector clock. Synchronous, one statement each;
// database errors reach the caller.
class ChangelogReadQueries {
public:
    ChangelogReadQueries(std::shared_ptr<db::Database> database, std::shared_ptr<CategorizedLogger> log);

    // Up to 100 records after the baseline (`since`, or the since cursor) and, within this session, after
    // the last record already sent. Half a since cursor or half an after position throws ArgumentError
    // before any statement runs.
    QList<ChangelogEntry>
    getChangelogsSince(const QString& projectId, const DateTime& since,
                       const std::optional<QString>& sinceOriginDeviceId, const std::optional<qint64>& sinceLocalIndex,
                       const std::optional<DateTime>& afterCreatedAt, const std::optional<QString>& afterOriginDeviceId,
                       const std::optional<qint64>& afterLocalIndex, const ChangelogFilter& filter = {});
    // Up to 100 records after the keyset position, with no baseline.
    QList<ChangelogEntry> getChangelogsAfterCursor(const QString& projectId, const DateTime& afterCreatedAt,
                                                   const QString& afterOriginDeviceId, qint64 afterLocalIndex,
                                                   const ChangelogFilter& filter = {});
    // Up to 100 records after the record with this hash; none (and a warning) when this project has none.
    QList<ChangelogEntry> getChangelogsAfterHash(const QString& projectId, const QString& afterHash,
                                                 const ChangelogFilter& filter = {});
    std::optional<ChangelogEntry> getEntryByHash(const QString& projectId, const QString& hash);
    // What a whole walk of getChangelogsSince with the same baseline and filter returns.
    qint64 getChangelogsCount(const QString& projectId, const DateTime& since,
                              const std::optional<QString>& sinceOriginDeviceId,
                              const std::optional<qint64>& sinceLocalIndex, const ChangelogFilter& filter = {});
    qint64 getChangelogsCountAfterHash(const QString& projectId, const QString& afterHash,
                                       const ChangelogFilter& filter = {});
    // The backfill read: one origin's records above a local index, in local-index order.
    QList<ChangelogEntry> getChangelogsByOriginAfterLocalIndex(const QString& projectId, const QString& originDeviceId,
                                                               qint64 afterLocalIndex, int limit,
                                                               const std::optional<QStringList>& allowedTypes = {});
    std::optional<DateTime> getMaxCreatedAtForProject(const QString& projectId);
    // Those of the ids that some change record of the project names as an object of this type.
    QSet<QString> getObjectIdsNamedInProject(const QString& projectId, const QString& objectType,
                                             const QStringList& objectIds);
    // Each listed project's vector clock as held here, own records included; a project without rows is absent.
    std::map<QString, SyncVclock> getLocalMaxIndexVclockPerProject(const QStringList& projectIds);
    // The highest local index of one device per listed project.
    std::map<QString, qint64> getLocalMaxIndexPerProject(const QString& deviceId, const QStringList& projectIds);

private:
    QList<ChangelogEntry> page(const db::Where& where, int limit, const QString& orderBy);
    qint64 count(const db::Where& where);
    // The keyset position of a resume hash's record, read once for a page and its count.
    std::optional<ChangelogEntry> anchor(const QString& projectId, const QString& afterHash, const char* warning);

    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<CategorizedLogger> m_log;
};

} // namespace tovrin
