#pragma once

#include "core/infrastructure/database/database.h"
#include "core/infrastructure/database/duplication/duplication_context.h"

namespace tovrin::db {

// Duplicates a node with its subtree inside its project; the copy hangs under the same parent as the
// source, as its sibling. Writes no change records: the caller finds the copies through the context.
class NodeDuplication {
public:
    explicit NodeDuplication(Database& db) : m_db(db) {}

    // In one transaction (joining the caller's): copies the nodes, the relations among them, a parent
    // relation, and their general data, maintenance data, remarks and performance parameters.
    // Performance values, events and media are not copied. Fails when the root has no row.
    void duplicateNodeTree(DuplicationContext& context, const QString& rootNodeId);

private:
    Database& m_db;
};

} // namespace tovrin::db
