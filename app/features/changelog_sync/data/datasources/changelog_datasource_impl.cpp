/*
 * Answers the sync code's questions about change records by handing each call to one of three
 * query helpers that share one database: m_read, m_watch and m_write. Most reads run on the
 * calling thread and their task is finished by the time it is returned. Counts and vector clocks
 * that may scan many records go through readOffTheLoop instead, which moves the query to the
 * database worker when the database is a file, so those tasks can suspend. Writes and watches are
 * plain calls that stay on the caller's thread.
 */
#include "features/changelog_sync/data/datasources/changelog_datasource_impl.h"

#include "core/infrastructure/database/database_worker.h"
#include "core/shared/logger/app_logger.h"

namespace tovrin {

// Members are initialised in the order the class declares them, not the order written here.
// m_write takes the pointer by move, so it has to be declared after the other three; otherwise
// they would copy a pointer that may already be empty.
ChangelogDatasourceImpl::ChangelogDatasourceImpl(std::shared_ptr<db::Database> database)
    : m_database(database), m_read(database, AppLogger::sync()), m_watch(database, AppLogger::sync()),
      m_write(std::move(database), AppLogger::sync()) {}

std::shared_ptr<ChangelogDatasource> createChangelogDatasource(std::shared_ptr<db::Database> database) {
    return std::make_shared<ChangelogDatasourceImpl>(std::move(database));
}

// The query runs to its end on the calling thread before the task is handed back, so a large
// result holds up the event loop for as long as it takes. The optional bounds are passed on
// exactly as given, unset ones included.
QCoro::Task<QList<ChangelogEntry>> ChangelogDatasourceImpl::getChangelogsSince(
    QString projectId, DateTime since, std::optional<QString> sinceOriginDeviceId,
    std::optional<qint64> sinceLocalIndex, std::optional<DateTime> afterCreatedAt,
    std::optional<QString> afterOriginDeviceId, std::optional<qint64> afterLocalIndex, ChangelogFilter filter) {
    co_return m_read.getChangelogsSince(projectId, since, sinceOriginDeviceId, sinceLocalIndex, afterCreatedAt,
                                        afterOriginDeviceId, afterLocalIndex, filter);
}

QCoro::Task<QList<ChangelogEntry>> ChangelogDatasourceImpl::getChangelogsAfterCursor(QString projectId,
                                                                                     DateTime afterCreatedAt,
                                                                                     QString afterOriginDeviceId,
                                                                                     qint64 afterLocalIndex,
                                                                                     ChangelogFilter filter) {
    co_return m_read.getChangelogsAfterCursor(projectId, afterCreatedAt, afterOriginDeviceId, afterLocalIndex, filter);
}

QCoro::Task<QList<ChangelogEntry>> ChangelogDatasourceImpl::getChangelogsAfterHash(QString projectId, QString afterHash,
                                                                                   ChangelogFilter filter) {
    co_return m_read.getChangelogsAfterHash(projectId, afterHash, filter);
}

QCoro::Task<std::optional<ChangelogEntry>> ChangelogDatasourceImpl::getEntryByHash(QString projectId, QString hash) {
    co_return m_read.getEntryByHash(projectId, hash);
}

// Runs a read on the worker for a file database, or directly on the calling thread for any other.
// Result appears only in the return type, so callers must name it, while Read is deduced. For
// example, getUnsyncedCount on a file database suspends here and its lambda is called with the
// worker's connection; on a database that is not a file the same lambda gets m_database and the
// count is ready at once.
template <typename Result, typename Read>
QCoro::Task<Result> ChangelogDatasourceImpl::readOffTheLoop(Read read) {
    // Without a file the read stays on this object's own connection, and the co_return below it
    // never suspends.
    if (!m_database->isFile()) {
        co_return read(m_database);
    }
    // The read is moved into the job because the job runs on another thread and must own what it
    // uses. The pointer handed to it has an empty owner, so it neither keeps the connection alive
    // nor deletes it. A read must therefore return plain results and not hold on to the pointer or
    // to a query object built over it.
    auto job = [read = std::move(read)](db::DatabaseWorker::Session& session) -> Result {
        // The worker's own connection, borrowed for this one read.
        return read(std::shared_ptr<db::Database>(std::shared_ptr<void>(), &session.database()));
    };
    // Bound to a local: GCC 12 mishandles a capturing lambda inside a co_await expression.
    QCoro::Task<Result> done = m_database->worker().run(std::move(job));
    // Nothing of this object is touched after the await; m_database is used only before the
    // coroutine suspends.
    co_return co_await std::move(done);
}

QCoro::Task<qint64> ChangelogDatasourceImpl::getChangelogsCount(QString projectId, DateTime since,
                                                                std::optional<QString> sinceOriginDeviceId,
                                                                std::optional<qint64> sinceLocalIndex,
                                                                ChangelogFilter filter) {
    // Everything is captured by value, since the lambda may run on the worker's thread.
    auto count = [projectId, since, sinceOriginDeviceId, sinceLocalIndex,
                  filter](const std::shared_ptr<db::Database>& database) {
        // The query object is built here over the database passed in. Using m_read would tie the
        // read to m_database's connection, even on the worker.
        return ChangelogReadQueries(database, AppLogger::sync())
            .getChangelogsCount(projectId, since, sinceOriginDeviceId, sinceLocalIndex, filter);
    };
    // The lambda is handed over in a statement of its own, keeping it out of the co_await
    // expression for the compiler reason noted in readOffTheLoop.
    QCoro::Task<qint64> counted = readOffTheLoop<qint64>(std::move(count));
    co_return co_await std::move(counted);
}

QCoro::Task<qint64> ChangelogDatasourceImpl::getChangelogsCountAfterHash(QString projectId, QString afterHash,
                                                                         ChangelogFilter filter) {
    auto count = [projectId, afterHash, filter](const std::shared_ptr<db::Database>& database) {
        return ChangelogReadQueries(database, AppLogger::sync())
            .getChangelogsCountAfterHash(projectId, afterHash, filter);
    };
    QCoro::Task<qint64> counted = readOffTheLoop<qint64>(std::move(count));
    co_return co_await std::move(counted);
}

QCoro::Task<QList<ChangelogEntry>>
ChangelogDatasourceImpl::getChangelogsByOriginAfterLocalIndex(QString projectId, QString originDeviceId,
                                                              qint64 afterLocalIndex, int limit,
                                                              std::optional<QStringList> allowedTypes) {
    // The limit is not checked or clamped here, so what zero or a negative value means is settled
    // by the query.
    co_return m_read.getChangelogsByOriginAfterLocalIndex(projectId, originDeviceId, afterLocalIndex, limit,
                                                          allowedTypes);
}

QCoro::Task<std::optional<DateTime>> ChangelogDatasourceImpl::getMaxCreatedAtForProject(QString projectId) {
    co_return m_read.getMaxCreatedAtForProject(projectId);
}

QCoro::Task<QSet<QString>> ChangelogDatasourceImpl::getObjectIdsNamedInProject(QString projectId, QString objectType,
                                                                               QStringList objectIds) {
    co_return m_read.getObjectIdsNamedInProject(projectId, objectType, objectIds);
}

// Unlike getLocalMaxIndexPerProject, which answers for one device on the calling thread, this goes
// through readOffTheLoop, so other work on the event loop can run before the clocks arrive.
QCoro::Task<std::map<QString, SyncVclock>>
ChangelogDatasourceImpl::getLocalMaxIndexVclockPerProject(QStringList projectIds) {
    auto read = [projectIds](const std::shared_ptr<db::Database>& database) {
        return ChangelogReadQueries(database, AppLogger::sync()).getLocalMaxIndexVclockPerProject(projectIds);
    };
    QCoro::Task<std::map<QString, SyncVclock>> clocks = readOffTheLoop<std::map<QString, SyncVclock>>(std::move(read));
    co_return co_await std::move(clocks);
}

QCoro::Task<std::map<QString, qint64>> ChangelogDatasourceImpl::getLocalMaxIndexPerProject(QString deviceId,
                                                                                           QStringList projectIds) {
    co_return m_read.getLocalMaxIndexPerProject(deviceId, projectIds);
}

// The caller owns the returned handle, and dropping it ends the watch. The watch is built on
// m_database, never on the worker's connection.
std::unique_ptr<db::WatchedQuery<qint64>> ChangelogDatasourceImpl::watchLogicalActionCount(QString projectId) {
    return m_watch.watchLogicalActionCount(projectId);
}

std::unique_ptr<db::WatchedQuery<qint64>>
ChangelogDatasourceImpl::watchMaxReceivedLocalIndexFromDevice(QString deviceId, QString projectId) {
    return m_watch.watchMaxReceivedLocalIndexFromDevice(deviceId, projectId);
}

QCoro::Task<qint64> ChangelogDatasourceImpl::getMaxReceivedLocalIndexFromDevice(QString deviceId, QString projectId) {
    co_return m_watch.getMaxReceivedLocalIndexFromDevice(deviceId, projectId);
}

std::unique_ptr<db::WatchedQuery<qint64>>
ChangelogDatasourceImpl::watchUnsyncedCountForPeer(QString peerId, QString projectId, std::optional<DateTime> since,
                                                   std::optional<qint64> sinceLocalIndex,
                                                   std::optional<QString> sinceOriginDeviceId) {
    return m_watch.watchUnsyncedCountForPeer(peerId, projectId, since, sinceLocalIndex, sinceOriginDeviceId);
}

QCoro::Task<qint64> ChangelogDatasourceImpl::getUnsyncedCountForPeer(QString peerId, QString projectId,
                                                                     std::optional<DateTime> since,
                                                                     std::optional<qint64> sinceLocalIndex,
                                                                     std::optional<QString> sinceOriginDeviceId) {
    co_return m_watch.getUnsyncedCountForPeer(peerId, projectId, since, sinceLocalIndex, sinceOriginDeviceId);
}

// With a file database the count comes through the worker's connection, so don't rely on it to
// include rows that a transaction still open on m_database has not committed.
QCoro::Task<qint64> ChangelogDatasourceImpl::getUnsyncedCount(QString projectId) {
    auto count = [projectId](const std::shared_ptr<db::Database>& database) {
        return ChangelogWatchQueries(database, AppLogger::sync()).getUnsyncedCount(projectId);
    };
    QCoro::Task<qint64> counted = readOffTheLoop<qint64>(std::move(count));
    co_return co_await std::move(counted);
}

QCoro::Task<qint64> ChangelogDatasourceImpl::getLogicalActionCount(QString projectId) {
    auto count = [projectId](const std::shared_ptr<db::Database>& database) {
        return ChangelogWatchQueries(database, AppLogger::sync()).getLogicalActionCount(projectId);
    };
    QCoro::Task<qint64> counted = readOffTheLoop<qint64>(std::move(count));
    co_return co_await std::move(counted);
}

QCoro::Task<std::optional<DateTime>> ChangelogDatasourceImpl::getMaxReceivedTimelineTsFromDevice(QString deviceId,
                                                                                                 QString projectId) {
    co_return m_watch.getMaxReceivedTimelineTsFromDevice(deviceId, projectId);
}

QSet<QString> ChangelogDatasourceImpl::getExistingChangelogIds(const QStringList& ids) {
    return m_write.getExistingChangelogIds(ids);
}

// Writes through the database given at construction. Code running inside a transaction on another
// connection needs the overload below, or its rows would land outside that transaction.
int ChangelogDatasourceImpl::insertReceivedChangelogs(const QList<ChangelogEntry>& entries) {
    return m_write.insertReceivedChangelogs(entries);
}

// Only the connection differs from the overload above: the rows go through the given database, so
// they commit or roll back with the transaction the caller has open on it.
int ChangelogDatasourceImpl::insertReceivedChangelogs(db::Database& database, const QList<ChangelogEntry>& entries) {
    return m_write.insertReceivedChangelogs(database, entries);
}

} // namespace tovrin
