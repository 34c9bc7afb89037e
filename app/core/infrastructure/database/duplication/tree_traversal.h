#pragma once

#include "core/infrastructure/database/database.h"

#include <QStringList>

#include <vector>

namespace tovrin::db {

// SQLite caps the values bound to one statement, so id lists travel in chunks of at most this many.
inline constexpr qsizetype kMaxBoundIds = 500;

// The ids as parameter lists of at most kMaxBoundIds values each; none for an empty list.
std::vector<SqlParams> idChunks(const QStringList& ids);

// The rows whose column is one of the ids, chunk by chunk in the order the statements return them.
template <typename Row>
std::vector<Row> selectWhereIn(Database& db, const Table<Row>& table, const char* column, const QStringList& ids) {
    std::vector<Row> rows;
    for (const SqlParams& chunk : idChunks(ids)) {
        std::vector<Row> found = db.select(table, Where::isIn(column, chunk));
        rows.insert(rows.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    return rows;
}

// Deletes the rows whose column is one of the ids; returns how many went.
template <typename Row>
int deleteWhereIn(Database& db, const Table<Row>& table, const char* column, const QStringList& ids) {
    int deleted = 0;
    for (const SqlParams& chunk : idChunks(ids)) {
        deleted += db.deleteWhere(table, Where::isIn(column, chunk));
    }
    return deleted;
}

// The walks over `relations` (source = parent, target = child). Id sets are lists holding each id
// once, in the order the walk met them.
class TreeTraversal {
public:
    explicit TreeTraversal(Database& db) : m_db(db) {}

    // The nodes below the root (and the root itself when includeRoot). Reads only.
    QStringList collectDescendantNodeIds(const QString& rootNodeId, bool includeRoot = false);
    // Every node of the project. Reads only.
    QStringList collectProjectNodeIds(const QString& projectId);

private:
    Database& m_db;
};

} // namespace tovrin::db
