/*
 * Answers each read by joining shared WHERE terms and running them as one page, one count or one
 * grouped query. Paged reads and their counts use the same terms, which is what keeps a total in
 * line with the records a full walk yields. Resuming by hash first loads the record with that hash
 * and turns it into a keyset position, after which it works like any other position. Nothing is
 * remembered between calls: the caller carries the position forward, and concurrent walks do not
 * disturb each other's place.
 */
#include "features/changelog_sync/data/datasources/changelog_read_queries.h"

#include "core/error/exceptions.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"

namespace tovrin {

using namespace changelog_terms;

namespace {

// Logs an absent time as an explicit null, so the field is still there to read.
Json readIsoOrNull(const std::optional<DateTime>& time) {
    return time ? Json(time->toIso8601String()) : Json(nullptr);
}

// Leads the conditions of the page and count reads, so a position or a hash is only matched inside
// its own project.
db::Where readProjectIs(const QString& projectId) {
    return db::Where::eq("project_id", projectId);
}

// The position a record holds in keyset order.
db::Where readAfterRecord(const ChangelogEntry& anchor) {
    // Falls back from receipt to creation just as the SQL order does. A record created at 10:00
    // and received at 10:05 stands at 10:05, while one made here at 10:00 has no receipt and
    // stands at 10:00. Using the creation time for both would start the page at the wrong place
    // and repeat or skip records.
    return afterPosition(anchor.receivedAt.value_or(anchor.createdAt).toUtc(), anchor.originDeviceId,
                         anchor.localIndex);
}

} // namespace

ChangelogReadQueries::ChangelogReadQueries(std::shared_ptr<db::Database> database,
                                           std::shared_ptr<CategorizedLogger> log)
    : m_database(std::move(database)), m_log(std::move(log)) {}

// Converts every row or none: a row with an unknown action type throws out of the mapping, so the
// caller gets an error and not a page with a silent hole in it.
QList<ChangelogEntry> ChangelogReadQueries::page(const db::Where& where, int limit, const QString& orderBy) {
    QList<ChangelogEntry> entries;
    const std::vector<db::Changelog> rows = m_database->select(m_database->changelogs(), where, orderBy, limit);
    entries.reserve(static_cast<qsizetype>(rows.size()));
    for (const db::Changelog& row : rows) {
        entries.append(mapChangelogToEntity(row));
    }
    return entries;
}

// The condition text is spliced in right after WHERE, so it must not be empty. Both callers begin
// with the project term, which guarantees that. Values travel separately as parameters, in the
// order their placeholders appear.
qint64 ChangelogReadQueries::count(const db::Where& where) {
    const auto rows = m_database->customSelect(
        QStringLiteral("SELECT COUNT(id) AS n FROM changelogs WHERE ") + where.sql, where.params);
    return rows.empty() ? 0 : rows.front().value(QStringLiteral("n")).toInteger();
}

// The baseline says where the peer's need begins and the after position says how far this walk has
// come. Both stay in the condition on later pages. With 250 matching records the walk returns 100,
// 100 and 50; with exactly 200, a third call returns an empty page.
QList<ChangelogEntry> ChangelogReadQueries::getChangelogsSince(const QString& projectId, const DateTime& since,
                                                               const std::optional<QString>& sinceOriginDeviceId,
                                                               const std::optional<qint64>& sinceLocalIndex,
                                                               const std::optional<DateTime>& afterCreatedAt,
                                                               const std::optional<QString>& afterOriginDeviceId,
                                                               const std::optional<qint64>& afterLocalIndex,
                                                               const ChangelogFilter& filter) {
    m_log->d(QStringLiteral("Getting changelogs since"),
             Json{{"projectId", projectId},
                  {"since", since.toIso8601String()},
                  {"sinceOriginDeviceId", jsonOrNull(sinceOriginDeviceId)},
                  {"sinceLocalIndex", jsonOrNull(sinceLocalIndex)},
                  {"limit", kPageSize},
                  {"afterCreatedAt", readIsoOrNull(afterCreatedAt)},
                  {"afterOriginDeviceId", jsonOrNull(afterOriginDeviceId)}});
    // One after value is enough to count as paging, so a partial position reaches the check below
    // and is rejected. If only a local index of 7 were given and ignored, the walk would start
    // over from the baseline.
    const bool paging = afterCreatedAt || afterOriginDeviceId || afterLocalIndex;
    // The first page has only the baseline to start its index walk from, so the baseline is the
    // bound. On later pages the after position takes over that part. Half a since cursor throws
    // here, ahead of the check on the after position.
    db::Where where = readProjectIs(projectId) && sinceFilter(since, sinceOriginDeviceId, sinceLocalIndex, !paging);
    where = where && filterWhere(filter);
    if (paging) {
        if (!afterCreatedAt || !afterOriginDeviceId || !afterLocalIndex) {
            throw ArgumentError(QStringLiteral(
                "Compound cursor requires afterCreatedAt, afterOriginDeviceId, and afterLocalIndex together."));
        }
        where = where && afterPosition(*afterCreatedAt, *afterOriginDeviceId, *afterLocalIndex);
    }
    // The order must be the same keyset the position is compared by. Under another order, the last
    // record of a page would not separate the records sent from those still to send.
    QList<ChangelogEntry> entries = page(where, kPageSize, keysetOrderSql());
    AppLogger::db()->d(QStringLiteral("Changelogs query completed"),
                       Json{{"projectId", projectId}, {"count", entries.size()}});
    return entries;
}

// There is no baseline to combine with, so the position itself bounds the index walk. The record
// at the position is left out, since the comparison is strict.
QList<ChangelogEntry> ChangelogReadQueries::getChangelogsAfterCursor(const QString& projectId,
                                                                     const DateTime& afterCreatedAt,
                                                                     const QString& afterOriginDeviceId,
                                                                     qint64 afterLocalIndex,
                                                                     const ChangelogFilter& filter) {
    m_log->d(QStringLiteral("Getting changelogs after cursor"),
             Json{{"projectId", projectId},
                  {"afterCreatedAt", afterCreatedAt.toIso8601String()},
                  {"afterOriginDeviceId", afterOriginDeviceId},
                  {"afterLocalIndex", afterLocalIndex},
                  {"limit", kPageSize}});
    const db::Where where = readProjectIs(projectId) &&
                            afterPosition(afterCreatedAt, afterOriginDeviceId, afterLocalIndex) && filterWhere(filter);
    QList<ChangelogEntry> entries = page(where, kPageSize, keysetOrderSql());
    m_log->d(QStringLiteral("Changelogs after cursor query completed"),
             Json{{"projectId", projectId}, {"count", entries.size()}});
    return entries;
}

// A record with the same hash in another project does not match. No match is an ordinary result,
// returned as nullopt without a warning; the resume reads add the warning themselves.
std::optional<ChangelogEntry> ChangelogReadQueries::getEntryByHash(const QString& projectId, const QString& hash) {
    m_log->d(QStringLiteral("Getting changelog entry by hash"), Json{{"projectId", projectId}, {"hash", hash}});
    const QList<ChangelogEntry> found = page(readProjectIs(projectId) && db::Where::eq("hash", hash), 1, QString());
    return found.isEmpty() ? std::nullopt : std::optional<ChangelogEntry>(found.front());
}

// An unknown hash is logged and handed back as nullopt, leaving each caller to choose its own
// empty result. The warning text is a parameter so the log shows whether a page or a count was
// asked for.
std::optional<ChangelogEntry> ChangelogReadQueries::anchor(const QString& projectId, const QString& afterHash,
                                                           const char* warning) {
    std::optional<ChangelogEntry> found = getEntryByHash(projectId, afterHash);
    if (!found) {
        m_log->w(QString::fromLatin1(warning), Json{{"projectId", projectId}, {"afterHash", afterHash}});
    }
    return found;
}

// An unknown hash and a peer that is up to date both give an empty list; only the logged warning
// tells them apart. The filter applies to the records that follow, not to the anchor, so a hash of
// a record the filter would hide still works as a starting point.
QList<ChangelogEntry> ChangelogReadQueries::getChangelogsAfterHash(const QString& projectId, const QString& afterHash,
                                                                   const ChangelogFilter& filter) {
    m_log->d(QStringLiteral("Getting changelogs after hash"),
             Json{{"projectId", projectId}, {"afterHash", afterHash}, {"limit", kPageSize}});
    const std::optional<ChangelogEntry> from = anchor(projectId, afterHash, "Resume hash not found in database");
    if (!from) {
        return {};
    }
    const db::Where where = readProjectIs(projectId) && readAfterRecord(*from) && filterWhere(filter);
    QList<ChangelogEntry> entries = page(where, kPageSize, keysetOrderSql());
    m_log->d(QStringLiteral("Changelogs after hash query completed"),
             Json{{"projectId", projectId}, {"afterHash", afterHash}, {"count", entries.size()}});
    return entries;
}

// Counts from the baseline without an after position, so the number covers the whole walk and does
// not shrink as pages are sent. With no later position in the statement, the baseline keeps its
// default role as the index bound. Half a since cursor throws, as it does for the page.
qint64 ChangelogReadQueries::getChangelogsCount(const QString& projectId, const DateTime& since,
                                                const std::optional<QString>& sinceOriginDeviceId,
                                                const std::optional<qint64>& sinceLocalIndex,
                                                const ChangelogFilter& filter) {
    m_log->d(QStringLiteral("Getting changelogs count"), Json{{"projectId", projectId},
                                                              {"since", since.toIso8601String()},
                                                              {"sinceOriginDeviceId", jsonOrNull(sinceOriginDeviceId)},
                                                              {"sinceLocalIndex", jsonOrNull(sinceLocalIndex)}});
    const db::Where where =
        readProjectIs(projectId) && sinceFilter(since, sinceOriginDeviceId, sinceLocalIndex) && filterWhere(filter);
    const qint64 result = count(where);
    m_log->d(QStringLiteral("Changelog count result"), Json{{"count", result}});
    return result;
}

// Finds the anchor the same way as the page does and applies the same terms, but without the page
// limit. If 230 records follow the anchor, this gives 230 while the first page holds 100.
qint64 ChangelogReadQueries::getChangelogsCountAfterHash(const QString& projectId, const QString& afterHash,
                                                         const ChangelogFilter& filter) {
    m_log->d(QStringLiteral("Counting changelogs after hash"),
             Json{{"projectId", projectId}, {"afterHash", afterHash}});
    const std::optional<ChangelogEntry> from =
        anchor(projectId, afterHash, "Resume hash not found in database (count)");
    if (!from) {
        return 0;
    }
    const qint64 result = count(readProjectIs(projectId) && readAfterRecord(*from) && filterWhere(filter));
    m_log->d(QStringLiteral("Changelogs count after hash result"),
             Json{{"projectId", projectId}, {"afterHash", afterHash}, {"count", result}});
    return result;
}

// Local index alone is a sufficient order because project and origin are both fixed. The bound is
// strict and gaps are passed over: after 40, with 41 and 43 stored, both come back and 42 is
// simply absent. A type filter can leave such gaps too, so a jump in the index does not prove that
// a record is missing here.
QList<ChangelogEntry>
ChangelogReadQueries::getChangelogsByOriginAfterLocalIndex(const QString& projectId, const QString& originDeviceId,
                                                           qint64 afterLocalIndex, int limit,
                                                           const std::optional<QStringList>& allowedTypes) {
    // No peer is excluded, since the origin is already pinned to one device and only the type list
    // is left to apply.
    db::Where where = readProjectIs(projectId) && db::Where::eq("origin_device_id", originDeviceId) &&
                      db::Where::raw(QStringLiteral("local_index > ?"), {db::SqlValue(afterLocalIndex)});
    where = where && filterWhere(ChangelogFilter{std::nullopt, allowedTypes});
    return page(where, limit, QStringLiteral("local_index"));
}

// MAX over no rows still yields one row holding null, so the null test is what detects a project
// without records. Checking for an empty result alone would try to read a time out of null.
std::optional<DateTime> ChangelogReadQueries::getMaxCreatedAtForProject(const QString& projectId) {
    m_log->d(QStringLiteral("Getting max createdAt for project"), Json{{"projectId", projectId}});
    const auto rows = m_database->customSelect(
        QStringLiteral("SELECT MAX(created_at) AS latest FROM changelogs WHERE project_id = ?"), {projectId});
    std::optional<DateTime> latest;
    if (!rows.empty() && !rows.front().value(QStringLiteral("latest")).isNull()) {
        latest = rows.front().value(QStringLiteral("latest")).toTime();
    }
    m_log->d(QStringLiteral("Max createdAt result"),
             Json{{"projectId", projectId}, {"timestamp", readIsoOrNull(latest)}});
    return latest;
}

// An id that is not in the result has no change record of this type in the project. An empty list
// returns early, as the answer is known without a statement.
QSet<QString> ChangelogReadQueries::getObjectIdsNamedInProject(const QString& projectId, const QString& objectType,
                                                               const QStringList& objectIds) {
    QSet<QString> named;
    if (objectIds.isEmpty()) {
        return named;
    }
    const db::Where where =
        readProjectIs(projectId) && db::Where::eq("object_type", objectType) && inList("object_id", objectIds);
    // DISTINCT returns an object once however many changes it has, so the rows read grow with the
    // ids and not with the length of their history.
    const auto rows = m_database->customSelect(
        QStringLiteral("SELECT DISTINCT object_id FROM changelogs WHERE ") + where.sql, where.params);
    for (const db::SqlRow& row : rows) {
        named.insert(row.value(QStringLiteral("object_id")).toText());
    }
    return named;
}

// Takes the highest index per project and origin. If a project holds indexes 1 to 5 from device A
// and 1 to 3 from device B, its clock is A: 5, B: 3. It is a maximum and not a proof of
// completeness: holding 1, 2 and 5 also gives 5.
std::map<QString, SyncVclock> ChangelogReadQueries::getLocalMaxIndexVclockPerProject(const QStringList& projectIds) {
    std::map<QString, SyncVclock> clocks;
    if (projectIds.isEmpty()) {
        return clocks;
    }
    const db::Where projects = inList("project_id", projectIds);
    const auto rows = m_database->customSelect(
        QStringLiteral("SELECT project_id, origin_device_id, MAX(local_index) AS top FROM changelogs WHERE ") +
            projects.sql + QStringLiteral(" GROUP BY project_id, origin_device_id"),
        projects.params);
    for (const db::SqlRow& row : rows) {
        const db::SqlValue project = row.value(QStringLiteral("project_id"));
        const db::SqlValue origin = row.value(QStringLiteral("origin_device_id"));
        const db::SqlValue top = row.value(QStringLiteral("top"));
        // The row is tested before the map is touched, because indexing creates the project's
        // entry. A skipped row therefore leaves no empty clock behind, and a project appears only
        // with at least one origin.
        if (project.isNull() || origin.isNull() || top.isNull()) {
            continue;
        }
        // The outer index creates the clock at the project's first origin and later rows add to
        // it. Grouping makes each project and origin pair appear once, so nothing is overwritten.
        clocks[project.toText()][origin.toText()] = top.toInteger();
    }
    return clocks;
}

// Gives one device's component of the vector clock without building the rest. Grouping yields no
// row for a project the device has no records in, so the caller has to handle a missing key.
std::map<QString, qint64> ChangelogReadQueries::getLocalMaxIndexPerProject(const QString& deviceId,
                                                                           const QStringList& projectIds) {
    std::map<QString, qint64> tops;
    if (projectIds.isEmpty()) {
        return tops;
    }
    const db::Where where = db::Where::eq("origin_device_id", deviceId) && inList("project_id", projectIds);
    const auto rows =
        m_database->customSelect(QStringLiteral("SELECT project_id, MAX(local_index) AS top FROM changelogs WHERE ") +
                                     where.sql + QStringLiteral(" GROUP BY project_id"),
                                 where.params);
    for (const db::SqlRow& row : rows) {
        const db::SqlValue project = row.value(QStringLiteral("project_id"));
        const db::SqlValue top = row.value(QStringLiteral("top"));
        if (!project.isNull() && !top.isNull()) {
            tops[project.toText()] = top.toInteger();
        }
    }
    return tops;
}

} // namespace tovrin
