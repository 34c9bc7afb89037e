#pragma once

#include "core/infrastructure/database/database.h"
#include "core/infrastructure/database/duplication/duplication_context.h"

namespace tovrin::db {

// Pastes a node from the node clipboard under another parent: a copy of it (with its subtree when
// includeChildren) is attached to the target, and for a cut the source subtree is then deleted. A
// moved node therefore gets new ids. Writes no change records.
class NodeMove {
public:
    explicit NodeMove(Database& db) : m_db(db) {}

    // In one transaction (joining the caller's). Callers pass includeChildren whenever deleteOriginal
    // is set. Fails with StateError when the source or the target is gone, or when a move would put
    // the node under its own descendant; then nothing changes.
    void moveNodeTree(DuplicationContext& context, bool deleteOriginal, bool includeChildren, const QString& nodeName,
                      const QString& sourceNodeId, const QString& targetParentId);

private:
    Database& m_db;
};

} // namespace tovrin::db
