#pragma once

#include "core/data/models/node_model.h"
#include "core/data/models/relation_model.h"
#include "core/infrastructure/database/database.h"
#include "core/shared/logger/tagged_logger.h"

#include <QList>

#include <memory>

namespace tovrin {

// Reads a project's tree. Synchronous; database errors are thrown.
class GraphQueryOperations {
public:
    explicit GraphQueryOperations(std::shared_ptr<db::Database> database);

    // The project's nodes by created_at, then id, both ascending.
    QList<NodeModel> getNodesByProjectId(const QString& projectId);
    // The project's relations in the same order, which is the order the display numbers follow.
    QList<RelationModel> getRelationsByProjectId(const QString& projectId);
    // Fails unless exactly one row has the id.
    db::Node getNodeById(const QString& id);

private:
    std::shared_ptr<db::Database> m_database;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
