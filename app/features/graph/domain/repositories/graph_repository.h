#pragma once

#include "core/domain/entities/node.h"
#include "core/domain/entities/relation.h"
#include "core/error/handling/failures.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// A project's equipment tree as the use cases see it; every operation answers a failure or its value and
// never throws. Each mutation is stored together with its change records or not at all.
class GraphRepository {
public:
    virtual ~GraphRepository() = default;

    // The project's nodes in node-row order, each with its child relations and its display number.
    virtual QCoro::Task<FailureOr<QList<Node>>> getNodesByProjectId(QString projectId) = 0;
    virtual QCoro::Task<FailureOr<Unit>> createNode(Node node, Relation relation) = 0;
    virtual QCoro::Task<FailureOr<Unit>> editNode(Node node) = 0;
    virtual QCoro::Task<FailureOr<Unit>> deleteNodeCascade(QString nodeId) = 0;
    // The node's id is the root of the copy and its user id the owner of the copies.
    virtual QCoro::Task<FailureOr<Unit>> duplicateNodeTree(Node node) = 0;
    virtual QCoro::Task<FailureOr<Unit>> moveNodeTree(QString nodeId, QString targetParentId, QString userId,
                                                      bool deleteOriginal, bool includeChildren,
                                                      std::optional<QString> newRootName) = 0;
};

} // namespace tovrin
