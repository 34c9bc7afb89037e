#pragma once

#include <QString>

#include <span>

namespace tovrin::db {

enum class ColumnKind { text, integer, time };

// The rules of one column, the single source for DDL, reading, and the checks before writing.
struct ColumnInfo {
    const char* name;      // SQL name, snake_case
    const char* fieldName; // field name of the row type, camelCase
    ColumnKind kind;
    bool nullable;
    bool requiredOnInsert;
    bool neverWritten;      // a slot the record never writes (peer_devices.public_key)
    int minLength;          // inclusive, in UTF-16 units; -1 for none
    int maxLength;          // inclusive; -1 for none
    const char* defaultSql; // nullptr for none
    const char* reference;  // "REFERENCES …" text, nullptr for none
};

struct TableInfo {
    const char* name;        // SQL table name
    const char* getterName;  // the database's getter, e.g. "generalDatas"
    const char* rowTypeName; // e.g. "GeneralData"
    const char* recordName;  // e.g. "GeneralDatasCompanion"; nullptr when there is none
    const char* primaryKey;  // the key column's SQL name
    std::span<const ColumnInfo> columns;

    const ColumnInfo* column(const QString& sqlName) const {
        for (const ColumnInfo& info : columns) {
            if (sqlName == QLatin1String(info.name)) {
                return &info;
            }
        }
        return nullptr;
    }
};

struct IndexInfo {
    const char* name;
    const char* getterName; // e.g. "idxNodesProject"
    const char* table;
    const char* columns; // "project_id, created_at"
    bool unique;

    // "CREATE [UNIQUE] INDEX <name> ON <table> (<columns>)", optionally with IF NOT EXISTS.
    QString createSql(bool ifNotExists = false) const;
};

} // namespace tovrin::db
