/*
 * Maps graph node types to their stored texts and back, and tells which may be copied or deleted.
 * Parsing compares against graphNodeTypeValue, so the texts are spelled in one place.
 */
#include "core/domain/entities/graph_node_type.h"

namespace tovrin {

QString graphNodeTypeValue(GraphNodeType type) {
    switch (type) {
    case GraphNodeType::main:
        return QStringLiteral("main");
    case GraphNodeType::system:
        return QStringLiteral("system");
    case GraphNodeType::subsystem:
        return QStringLiteral("subsystem");
    case GraphNodeType::item:
        return QStringLiteral("item");
    case GraphNodeType::part:
        return QStringLiteral("part");
    case GraphNodeType::none:
        return QStringLiteral("none");
    }
    return QStringLiteral("none");
}

GraphNodeType graphNodeTypeFromString(const QString& text) {
    // An unknown text and "none" give the same result; "Item" counts as unknown, since case
    // matters.
    for (const GraphNodeType type : kAllGraphNodeTypes) {
        if (graphNodeTypeValue(type) == text) {
            return type;
        }
    }
    return GraphNodeType::none;
}

QString graphNodeTypeToString(GraphNodeType type) {
    return QStringLiteral("GraphNodeType.") + graphNodeTypeValue(type);
}

bool canCopy(GraphNodeType type) {
    // The type none passes as well, so an unknown type text does not prevent copying.
    return type != GraphNodeType::main;
}

bool canDelete(GraphNodeType type) {
    return type != GraphNodeType::main;
}

} // namespace tovrin
