/*
 * Turns the table and index descriptions of this database into SQL text, and checks a record's
 * columns against the same descriptions before it is written. Nothing here runs a statement:
 * callers get strings or index descriptions back, or an exception. The index list is built once
 * from the header's macro, and both the lookup by name and the list of entity names read it, so an
 * index added to that macro reaches both. The constant statements all carry IF NOT EXISTS, so
 * running them again on a database that has them changes nothing.
 */
#include "core/infrastructure/database/schema_sql.h"

#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/database/tables.h"

#include <array>
#include <vector>

namespace tovrin::db {

// With project and object fixed by equality, the entries lie in created_at order, so the newest
// change of one object is found at the end of its range without a sort.
const char* const kLwwLookupIndexSql = "CREATE INDEX IF NOT EXISTS idx_changelogs_project_object_created ON changelogs "
                                       "(project_id, object_id, created_at)";
const char* const kChangelogFieldDiffsChangelogIndexSql =
    "CREATE INDEX IF NOT EXISTS idx_changelog_field_diffs_changelog ON changelog_field_diffs (changelog_id)";
// The trailing id gives nodes with the same created_at a fixed order.
const char* const kNodesProjectCreatedIndexSql =
    "CREATE INDEX IF NOT EXISTS idx_nodes_project_created ON nodes (project_id, created_at, id)";
const char* const kNodesProjectIdIndexSql = "CREATE INDEX IF NOT EXISTS idx_nodes_project_id ON nodes (project_id, id)";
const char* const kPerformanceValuesNodeIndexSql =
    "CREATE INDEX IF NOT EXISTS idx_perf_values_node ON performance_values (node_id)";
// The key allows one tombstone per object within a project, and WITHOUT ROWID stores the rows in
// the key's own tree.
const char* const kReplayTombstonesSql =
    "CREATE TABLE IF NOT EXISTS replay_tombstones (project_id TEXT NOT NULL, object_id TEXT NOT NULL, object_type TEXT "
    "NOT NULL, owner_id TEXT NULL, dependent_id TEXT NULL, PRIMARY KEY (project_id, object_id)) WITHOUT ROWID";
// Keyed by change record alone, so a change waits at most once while several changes may wait for
// the same object.
const char* const kReplayPendingSql =
    "CREATE TABLE IF NOT EXISTS replay_pending (changelog_id TEXT NOT NULL, project_id TEXT NOT NULL, object_id TEXT "
    "NOT NULL, PRIMARY KEY (changelog_id)) WITHOUT ROWID";
const char* const kReplayPendingObjectIndexSql =
    "CREATE INDEX IF NOT EXISTS idx_replay_pending_object ON replay_pending (project_id, object_id)";
// A partial index: rows without an owner take no space in it, and a lookup such as owner_id = ?
// can still use it because equality rules out null.
const char* const kReplayTombstoneOwnerIndexSql = "CREATE INDEX IF NOT EXISTS idx_replay_tombstones_owner ON "
                                                  "replay_tombstones (owner_id) WHERE owner_id IS NOT NULL";

QString quoteIdentifier(const QString& name) {
    QString escaped = name;
    // Inside a quoted identifier a doubled quote stands for one, so a"b becomes "a""b" and cannot
    // end the name early.
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString IndexInfo::createSql(bool ifNotExists) const {
    // The columns go in unquoted because they are one ready list, such as "project_id,
    // created_at"; quoting it would name a single column.
    return QStringLiteral("CREATE %1INDEX %2%3 ON %4 (%5)")
        .arg(unique ? QStringLiteral("UNIQUE ") : QString(), ifNotExists ? QStringLiteral("IF NOT EXISTS ") : QString(),
             QString::fromLatin1(name), QString::fromLatin1(table), QString::fromLatin1(columns));
}

QString createTableSql(const TableInfo& table, const QString& tableName) {
    QStringList definitions;
    for (const ColumnInfo& column : table.columns) {
        // Any kind other than text is declared INTEGER.
        QString definition = quoteIdentifier(QString::fromLatin1(column.name)) + QLatin1Char(' ') +
                             (column.kind == ColumnKind::text ? QStringLiteral("TEXT") : QStringLiteral("INTEGER")) +
                             (column.nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL"));
        // The default and the reference are pasted as SQL, so a text default must bring its own
        // quotes.
        if (column.defaultSql != nullptr) {
            definition += QStringLiteral(" DEFAULT ") + QString::fromLatin1(column.defaultSql);
        }
        if (column.reference != nullptr) {
            definition += QLatin1Char(' ') + QString::fromLatin1(column.reference);
        }
        definitions << definition;
    }
    const QString name = tableName.isEmpty() ? QString::fromLatin1(table.name) : tableName;
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2, PRIMARY KEY (%3));")
        .arg(quoteIdentifier(name), definitions.join(QStringLiteral(", ")),
             quoteIdentifier(QString::fromLatin1(table.primaryKey)));
}

const std::vector<IndexInfo>& schemaIndexes() {
// The order here must match the fields of IndexInfo. The first entry becomes {"idx_nodes_project",
// "idxNodesProject", "nodes", "project_id", false}.
#define TOVRIN_DB_INDEX_INFO(getter, name, table, columns, unique) {name, #getter, table, columns, unique},
    static const std::vector<IndexInfo> indexes = {TOVRIN_DB_INDEXES(TOVRIN_DB_INDEX_INFO)};
#undef TOVRIN_DB_INDEX_INFO
    return indexes;
}

std::vector<QString> schemaEntityNames() {
    std::vector<QString> names;
    for (const TableInfo* table : allTables()) {
        names.push_back(QString::fromLatin1(table->name));
    }
    for (const IndexInfo& index : schemaIndexes()) {
        names.push_back(QString::fromLatin1(index.name));
    }
    return names;
}

const IndexInfo& schemaIndex(const char* name) {
    for (const IndexInfo& index : schemaIndexes()) {
        if (qstrcmp(index.name, name) == 0) {
            return index;
        }
    }
    // The match is exact and case-sensitive, and an unknown name throws because a reference has no
    // empty result to return.
    throw StateError(QStringLiteral("Unknown index %1").arg(QString::fromLatin1(name)));
}

// Collects the problems of the whole row and throws once, so the caller sees them together. Names
// the table does not have match no column and are passed over.
void validateColumns(const TableInfo& table, const char* recordName, const SqlColumns& columns, bool isInsert) {
    // Runs for every row written: nothing is allocated unless a problem is found (or a table had more
    // columns than the array below).
    const std::size_t tableColumns = table.columns.size();
    // A null pointer means the record did not give that column, which is different from a given
    // SQL null. The pointers refer into columns and are used only during this call.
    std::array<const SqlValue*, 32> small{};
    std::vector<const SqlValue*> large;
    if (tableColumns > small.size()) {
        large.resize(tableColumns);
    }
    const SqlValue** values = large.empty() ? small.data() : large.data();
    // Each entry finds its column searching on from the previous entry's: records list their columns in
    // the table's order, so the whole row costs about one pass over both. A repeated name keeps its
    // first value.
    std::size_t hint = 0;
    for (const auto& [name, value] : columns) {
        for (std::size_t step = 0; step < tableColumns; ++step) {
            // The modulo wraps the search: in a table of 4 columns, a match at 3 sets hint to 4,
            // and the next entry starts at 0.
            const std::size_t at = (hint + step) % tableColumns;
            if (name == QLatin1String(table.columns[at].name)) {
                if (values[at] == nullptr) {
                    values[at] = &value;
                }
                hint = at + 1;
                break;
            }
        }
    }
    QStringList problems;
    for (std::size_t index = 0; index < tableColumns; ++index) {
        const ColumnInfo& column = table.columns[index];
        const SqlValue* value = values[index];
        const auto field = [&column] { return QString::fromLatin1(column.fieldName); };
        // An update may leave out any column; an insert only those not marked as required.
        if (value == nullptr) {
            if (isInsert && column.requiredOnInsert) {
                problems << field() + QStringLiteral(": required value missing");
            }
            continue;
        }
        // A null allowed by the column skips the length checks.
        if (value->isNull()) {
            if (!column.nullable) {
                problems << field() + QStringLiteral(": null in a column without null");
            }
            continue;
        }
        // Only text has length limits, and a negative limit means none. Lengths count UTF-16
        // units, so a character outside the basic plane counts as 2.
        if (const auto* text = std::get_if<QString>(&value->variant())) {
            const qsizetype length = text->size();
            if (column.minLength >= 0 && length < column.minLength) {
                problems
                    << field() +
                           QStringLiteral(": at least %1 characters needed, got %2").arg(column.minLength).arg(length);
            } else if (column.maxLength >= 0 && length > column.maxLength) {
                problems
                    << field() +
                           QStringLiteral(": at most %1 characters allowed, got %2").arg(column.maxLength).arg(length);
            }
        }
    }
    if (!problems.isEmpty()) {
        throw InvalidDataException(QString::fromLatin1(recordName != nullptr ? recordName : table.rowTypeName),
                                   problems);
    }
}

} // namespace tovrin::db
