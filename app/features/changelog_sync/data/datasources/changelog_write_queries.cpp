/*
 * Stores received change records once per id, so that only ids new to both the payload and the
 * table reach the insert. The insert path first drops repeats within the payload, then asks the
 * lookup which remaining ids are stored, and writes the rest as one batch. Both steps run on the
 * same database handle, so the lookup sees what that connection has already written in its open
 * transaction.
 */
#include "features/changelog_sync/data/datasources/changelog_write_queries.h"

#include "core/infrastructure/database/database.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "features/changelog_sync/data/datasources/changelog_query_terms.h"

#include <vector>

namespace tovrin {

ChangelogWriteQueries::ChangelogWriteQueries(std::shared_ptr<db::Database> database,
                                             std::shared_ptr<CategorizedLogger> log)
    : m_database(std::move(database)), m_log(std::move(log)) {}

QSet<QString> ChangelogWriteQueries::getExistingChangelogIds(const QStringList& ids) {
    return getExistingChangelogIds(*m_database, ids);
}

QSet<QString> ChangelogWriteQueries::getExistingChangelogIds(db::Database& database, const QStringList& ids) {
    QSet<QString> present;
    // Without ids there is nothing to look up, so no statement is built from an empty list.
    if (ids.isEmpty()) {
        return present;
    }
    const db::Where where = changelog_terms::inList("id", ids);
    for (const db::SqlRow& row :
         database.customSelect(QStringLiteral("SELECT id FROM changelogs WHERE ") + where.sql, where.params)) {
        present.insert(row.value(QStringLiteral("id")).toText());
    }
    return present;
}

int ChangelogWriteQueries::insertReceivedChangelogs(const QList<ChangelogEntry>& entries) {
    return insertReceivedChangelogs(*m_database, entries);
}

// Ids a, a, b, c with b already stored give total 4, uniqueById 3, duplicateExisting 1 and
// duplicateInPayload 1; a and c are inserted and 2 is returned.
int ChangelogWriteQueries::insertReceivedChangelogs(db::Database& database, const QList<ChangelogEntry>& entries) {
    if (entries.isEmpty()) {
        return 0;
    }
    QSet<QString> seen;
    // Points into `entries`, which has to stay unchanged until the rows are built below.
    QList<const ChangelogEntry*> kept;
    QStringList keptIds;
    for (const ChangelogEntry& entry : entries) {
        if (!seen.contains(entry.id)) {
            seen.insert(entry.id);
            kept.append(&entry);
            keptIds.append(entry.id);
        }
    }
    const QSet<QString> present = getExistingChangelogIds(database, keptIds);
    std::vector<db::ChangelogsCompanion> rows;
    for (const ChangelogEntry* entry : kept) {
        if (!present.contains(entry->id)) {
            rows.push_back(entry->toRow());
        }
    }
    const qint64 total = entries.size();
    const qint64 uniqueById = kept.size();
    const qint64 duplicateExisting = present.size();
    if (rows.empty()) {
        m_log->d(QStringLiteral("All received changelogs already present, skipping batch"),
                 Json{{"total", total},
                      {"uniqueById", uniqueById},
                      {"duplicateExisting", duplicateExisting},
                      {"duplicateInPayload", total - uniqueById}});
        return 0;
    }
    database.insertMany(rows, db::InsertMode::insertOrIgnore);
    // Equals the size of `rows`, since `present` holds only ids taken from `keptIds`. It is worked
    // out rather than read back, so a row the insert ignores still counts.
    const qint64 inserted = uniqueById - duplicateExisting;
    m_log->i(QStringLiteral("Received changelogs persisted for forwarding"),
             Json{{"total", total},
                  {"uniqueById", uniqueById},
                  {"inserted", inserted},
                  {"duplicateExisting", duplicateExisting},
                  {"duplicateInPayload", total - uniqueById}});
    return static_cast<int>(inserted);
}

} // namespace tovrin
