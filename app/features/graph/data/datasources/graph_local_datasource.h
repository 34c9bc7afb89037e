/*
 * Sets the interface through which a project's nodes and relations are read and changed, in terms
 * of models and ids, so callers need not know which class does the work.
 */
#pragma once

#include "core/data/models/node_model.h"
#include "core/data/models/relation_model.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovrin {

// Synchronous access to a project's tree in the database; errors are thrown.
class GraphLocalDatasource {
public:
    virtual ~GraphLocalDatasource() = default;

    virtual QList<NodeModel> getNodesByProjectId(const QString& projectId) = 0;
    virtual QList<RelationModel> getRelationsByProjectId(const QString& projectId) = 0;
    // Takes the node together with a relation, so one call carries both.
    virtual void createNode(const NodeModel& nodeModel, const RelationModel& relationModel) = 0;
    virtual void editNode(const NodeModel& nodeModel) = 0;
    virtual void deleteNodeCascade(const QString& nodeId) = 0;
    virtual void duplicateNodeTree(const QString& nodeId, const QString& userId) = 0;
    // An absent root name is distinct from an empty one, so implementations can tell them apart.
    virtual void moveNodeTree(bool deleteOriginal, bool includeChildren, const std::optional<QString>& newRootName,
                              const QString& nodeId, const QString& targetParentId, const QString& userId) = 0;
};

} // namespace tovrin
