/*
 * Maps node types to stored texts and back, and holds the rules for copying, deleting and nesting
 * them. nodeTypeFromString searches kAllNodeTypes through nodeTypeValue, so a type missing from
 * that list would read as none.
 */
#include "core/domain/entities/node_type.h"

namespace tovrin {

QString nodeTypeValue(NodeType type) {
    switch (type) {
    case NodeType::main:
        return QStringLiteral("main");
    case NodeType::system:
        return QStringLiteral("system");
    case NodeType::subsystem:
        return QStringLiteral("subsystem");
    case NodeType::item:
        return QStringLiteral("item");
    case NodeType::part:
        return QStringLiteral("part");
    case NodeType::none:
        return QStringLiteral("none");
    }
    return QStringLiteral("none");
}

NodeType nodeTypeFromString(const QString& text) {
    for (const NodeType type : kAllNodeTypes) {
        if (nodeTypeValue(type) == text) {
            return type;
        }
    }
    return NodeType::none;
}

bool canCopy(NodeType type) {
    return type != NodeType::main;
}

bool canDelete(NodeType type) {
    return type != NodeType::main;
}

QList<NodeType> acceptableChildTypes(NodeType type) {
    switch (type) {
    case NodeType::main:
        return {NodeType::system};
    case NodeType::system:
    case NodeType::subsystem:
        // A system may hold an item directly, without a subsystem between, but a part only fits
        // under an item.
        return {NodeType::subsystem, NodeType::item};
    case NodeType::item:
        // Both item and subsystem accept their own type, so these rules set no limit on depth.
        return {NodeType::item, NodeType::part};
    case NodeType::part:
    case NodeType::none:
        return {};
    }
    return {};
}

} // namespace tovrin
