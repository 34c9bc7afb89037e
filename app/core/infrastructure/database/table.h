#pragma once

#include "core/infrastructure/database/column_info.h"
#include "core/infrastructure/database/sql_value.h"

#include <QString>

#include <functional>

namespace tovrin::db {

class Database;

// A table object: one table of one database, optionally under an alias ("excluded" in upserts, a
// temporary name in a rebuild). Two table objects are equal when they are of the same table, under
// the same aliased name, of the same database object.
template <typename Row>
class Table {
public:
    Table(const Database* database, QString alias = QString()) : m_database(database), m_alias(std::move(alias)) {}

    static const TableInfo& info() { return Row::tableInfo(); }
    QString entityName() const { return QString::fromLatin1(info().name); }
    QString aliasedName() const { return m_alias.isEmpty() ? entityName() : m_alias; }
    QString primaryKey() const { return QString::fromLatin1(info().primaryKey); }
    const Database* database() const { return m_database; }

    Table createAlias(const QString& alias) const { return Table(m_database, alias); }

    // The row mapping: a result row (optionally under "<prefix>.<column>") to a row value.
    Row map(const SqlRow& row, const QString& tablePrefix = QString()) const { return Row::fromRow(row, tablePrefix); }
    std::function<Row(const SqlRow&, const QString&)> mapper() const { return &Row::fromRow; }

    bool operator==(const Table& other) const {
        return m_database == other.m_database && aliasedName() == other.aliasedName();
    }

    std::size_t hash() const {
        return qHash(aliasedName()) ^ (qHash(entityName()) << 1) ^ std::hash<const void*>()(m_database);
    }

private:
    const Database* m_database;
    QString m_alias;
};

} // namespace tovrin::db
