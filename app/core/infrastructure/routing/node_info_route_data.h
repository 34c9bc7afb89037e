#pragma once

#include "core/domain/entities/node.h"
#include "core/infrastructure/routing/route_paths.h"

#include <QString>

#include <optional>

namespace tovrin {

// Opens a node's details.
struct NodeInfoRouteData {
    Node node;
    // The node lies in a cut subtree.
    bool isCut = false;
    // Index of the node-details tab to open; becomes the NodeInfoTab once the node screens exist.
    std::optional<int> initialTab;
    std::optional<QString> focusEntityId;
    std::optional<QString> highlightQuery;

    QString path() const {
        return RoutePaths::fill(QLatin1String(RoutePaths::nodeInfo), {{QStringLiteral(":nodeId"), node.id().value()}});
    }

    bool operator==(const NodeInfoRouteData&) const = default;
};

} // namespace tovrin
