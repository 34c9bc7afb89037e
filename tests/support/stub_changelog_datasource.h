/*
 * Answers the changelog interface with constants: empty lists, sets, maps and optionals, zero
 * counts and null watchers. It holds no state, so the order of calls does not matter and nothing
 * handed to an insert can be read back. The overrides do not call one another; a double that
 * returns records from one read must override the matching count as well if its test looks at
 * both.
 */
#pragma once

#include "features/changelog_sync/data/datasources/changelog_datasource.h"

namespace tovrin::test {

// Change records that are never there: every read finds nothing and every write stores nothing. Test
// doubles override what their test reads.
class StubChangelogDatasource : public ChangelogDatasource {
public:
    // The parameters have no names because the answer does not depend on the cursor, the limits or
    // the filter.
    QCoro::Task<QList<ChangelogEntry>> getChangelogsSince(QString, DateTime, std::optional<QString>,
                                                          std::optional<qint64>, std::optional<DateTime>,
                                                          std::optional<QString>, std::optional<qint64>,
                                                          ChangelogFilter) override {
        co_return {};
    }
    QCoro::Task<QList<ChangelogEntry>> getChangelogsAfterCursor(QString, DateTime, QString, qint64,
                                                                ChangelogFilter) override {
        co_return {};
    }
    QCoro::Task<QList<ChangelogEntry>> getChangelogsAfterHash(QString, QString, ChangelogFilter) override {
        co_return {};
    }
    // An empty optional means that no record has this hash, whichever project is asked.
    QCoro::Task<std::optional<ChangelogEntry>> getEntryByHash(QString, QString) override { co_return std::nullopt; }
    // Agrees with the empty list of getChangelogsSince; a double that changes one should change
    // the other.
    QCoro::Task<qint64> getChangelogsCount(QString, DateTime, std::optional<QString>, std::optional<qint64>,
                                           ChangelogFilter) override {
        co_return 0;
    }
    QCoro::Task<qint64> getChangelogsCountAfterHash(QString, QString, ChangelogFilter) override { co_return 0; }
    QCoro::Task<QList<ChangelogEntry>> getChangelogsByOriginAfterLocalIndex(QString, QString, qint64, int,
                                                                            std::optional<QStringList>) override {
        co_return {};
    }
    // With no records there is no latest time, so the answer is an empty optional and not a
    // default time that could pass for a real one.
    QCoro::Task<std::optional<DateTime>> getMaxCreatedAtForProject(QString) override { co_return std::nullopt; }
    QCoro::Task<QSet<QString>> getObjectIdsNamedInProject(QString, QString, QStringList) override { co_return {}; }
    // The projects asked for are not entered with an empty clock: the map has no keys at all, so a
    // lookup by project finds nothing.
    QCoro::Task<std::map<QString, SyncVclock>> getLocalMaxIndexVclockPerProject(QStringList) override {
        co_return std::map<QString, SyncVclock>();
    }
    QCoro::Task<std::map<QString, qint64>> getLocalMaxIndexPerProject(QString, QStringList) override {
        co_return std::map<QString, qint64>();
    }
    // A null pointer, not a query that reports zero. A test whose code uses the watcher has to
    // override this, as it does for the other two watch methods.
    std::unique_ptr<db::WatchedQuery<qint64>> watchLogicalActionCount(QString) override { return nullptr; }
    QCoro::Task<qint64> getLogicalActionCount(QString) override { co_return 0; }
    std::unique_ptr<db::WatchedQuery<qint64>> watchMaxReceivedLocalIndexFromDevice(QString, QString) override {
        return nullptr;
    }
    QCoro::Task<qint64> getMaxReceivedLocalIndexFromDevice(QString, QString) override { co_return 0; }
    std::unique_ptr<db::WatchedQuery<qint64>> watchUnsyncedCountForPeer(QString, QString, std::optional<DateTime>,
                                                                        std::optional<qint64>,
                                                                        std::optional<QString>) override {
        return nullptr;
    }
    QCoro::Task<qint64> getUnsyncedCountForPeer(QString, QString, std::optional<DateTime>, std::optional<qint64>,
                                                std::optional<QString>) override {
        co_return 0;
    }
    QCoro::Task<qint64> getUnsyncedCount(QString) override { co_return 0; }
    QCoro::Task<std::optional<DateTime>> getMaxReceivedTimelineTsFromDevice(QString, QString) override {
        co_return std::nullopt;
    }
    // No id counts as stored, so a caller that filters a batch by this answer keeps the whole
    // batch.
    QSet<QString> getExistingChangelogIds(const QStringList&) override { return {}; }
    // Reports zero stored rows even for a batch that is not empty.
    int insertReceivedChangelogs(const QList<ChangelogEntry>&) override { return 0; }
    // The given database is left untouched. A double that overrides just one of the two overloads
    // hides the other for calls made through the double's own type, unless it adds a using
    // declaration.
    int insertReceivedChangelogs(db::Database&, const QList<ChangelogEntry>&) override { return 0; }
};

} // namespace tovrin::test
