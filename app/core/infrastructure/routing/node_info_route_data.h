#pragma once

#include "core/domain/entities/node.h"
#include "core/domain/entities/node_info_tab.h"
#include "core/infrastructure/routing/route_paths.h"

#include <QString>

#include <optional>

namespace tovrin {

// Opens a node's details.
struct NodeInfoRouteData {
    Node node;
    // The node lies in a cut subtree.
    bool isCut = false;
    // The page to open on; none: the screen's default page.
    std::optional<NodeInfoTab> initialTab;
    std::optional<QString> focusEntityId;
    std::optional<QString> highlightQuery;

    QString path() const {
        return RoutePaths::fill(QLatin1String(RoutePaths::nodeInfo), {{QStringLiteral(":nodeId"), node.id().value()}});
    }

    bool operator==(const NodeInfoRouteData&) const = default;
};

} // namespace tovrin
