#pragma once

#include "core/infrastructure/routing/route_paths.h"

#include <QString>

namespace tovrin {

// Opens the timeline of one performance parameter of a node.
struct PerformanceTimelineRouteData {
    QString nodeId;
    QString parameterId;
    QString parameterName;
    bool isCut = false;

    QString path() const {
        return RoutePaths::fill(QLatin1String(RoutePaths::performanceTimeline),
                                {{QStringLiteral(":nodeId"), nodeId}, {QStringLiteral(":parameterId"), parameterId}});
    }

    bool operator==(const PerformanceTimelineRouteData&) const = default;
};

} // namespace tovrin
