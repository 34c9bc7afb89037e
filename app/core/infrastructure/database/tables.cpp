/*
 * Turns the header's table lists into the definitions behind the declared row and record types,
 * and adds helpers for reading result rows. The same list is expanded again in allTables(), so a
 * table added to it reaches both places without further edits here.
 */
#include "core/infrastructure/database/tables.h"

#include "core/infrastructure/database/schema_field_helpers.h"
#include "core/util/json.h"

namespace tovrin::db {

// The hasRecord word of a table entry is pasted onto this name: WithRecord yields the record's
// name as text, NoRecord a null pointer.
#define TOVRIN_DB_RECORD_NAME_WithRecord(Record) #Record
#define TOVRIN_DB_RECORD_NAME_NoRecord(Record) nullptr
#define TOVRIN_DB_DEFINE_TABLE(Row, Record, hasRecord, getter, sqlName, pk, COLUMNS)                                   \
    TOVRIN_DB_DEFINE_ROW(Row, Record, sqlName, #getter, pk, TOVRIN_DB_RECORD_NAME_##hasRecord(Record), COLUMNS)        \
    TOVRIN_DB_DEFINE_RECORD_##hasRecord(Row, Record, COLUMNS)
TOVRIN_DB_TABLES(TOVRIN_DB_DEFINE_TABLE)
#undef TOVRIN_DB_DEFINE_TABLE

ChangelogsCompanion copyWith(const ChangelogsCompanion& record, std::optional<QString> hash,
                             std::optional<qint64> localIndex) {
    ChangelogsCompanion copy = record;
    // An empty optional means "keep", so this function cannot be used to clear a slot.
    if (hash) {
        copy.hash = *hash;
    }
    if (localIndex) {
        copy.localIndex = *localIndex;
    }
    return copy;
}

const std::vector<const TableInfo*>& allTables() {
#define TOVRIN_DB_TABLE_INFO(Row, Record, hasRecord, getter, sqlName, pk, COLUMNS) &Row::tableInfo(),
    // Built once, at the first call; the comma after the last entry is allowed in a braced list.
    static const std::vector<const TableInfo*> tables = {TOVRIN_DB_TABLES(TOVRIN_DB_TABLE_INFO)};
#undef TOVRIN_DB_TABLE_INFO
    return tables;
}

namespace detail {

// Prefix "n" and column "id" look up "n.id"; an empty prefix looks up plain "id".
const SqlValue* lookUp(const SqlRow& row, const QString& prefix, const QString& column) {
    return row.find(prefix.isEmpty() ? column : prefix + QLatin1Char('.') + column);
}

void throwMissing(const QString& prefix, const QString& column) {
    const QString key = prefix.isEmpty() ? column : prefix + QLatin1Char('.') + column;
    throw DatabaseException(QStringLiteral("Column '%1' is missing or NULL in a result row").arg(key));
}

} // namespace detail

} // namespace tovrin::db
