#pragma once

#include "core/infrastructure/database/column_info.h"
#include "core/infrastructure/database/sql_value.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tovrin::db {

inline constexpr int kSchemaVersion = 15;

// A quoted SQL identifier: "name", with inner quotes doubled.
QString quoteIdentifier(const QString& name);

// CREATE TABLE IF NOT EXISTS "<name>" (<columns>, PRIMARY KEY ("<key>")); under tableName when given.
QString createTableSql(const TableInfo& table, const QString& tableName = QString());

// The 28 declared indexes, in schema order.
const std::vector<IndexInfo>& schemaIndexes();
const IndexInfo& schemaIndex(const char* name);

// The index replay's last-writer-wins lookup relies on; made sure of at every open.
extern const char* const kLwwLookupIndexSql;

// Checks a record's columns against the table's rules before anything is written (see
// InvalidDataException). For an insert, required columns must be present.
void validateColumns(const TableInfo& table, const char* recordName, const SqlColumns& columns, bool isInsert);

} // namespace tovrin::db
