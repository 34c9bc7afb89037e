/*
 * Carries a project to its graph route; only projectId enters the path, so the name travels in the
 * extra alone.
 */
#pragma once

#include "core/infrastructure/routing/route_paths.h"

#include <QString>

namespace tovrin {

// Opens a project's equipment graph.
struct GraphRouteData {
    QString projectId;
    QString projectName;

    QString path() const {
        return RoutePaths::fill(QLatin1String(RoutePaths::graph), {{QStringLiteral(":projectId"), projectId}});
    }

    bool operator==(const GraphRouteData&) const = default;
};

} // namespace tovrin
