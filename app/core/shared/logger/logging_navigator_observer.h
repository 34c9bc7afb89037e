#pragma once

#include "core/shared/logger/categorized_logger.h"
#include "core/util/wall_clock.h"

#include <QString>

#include <memory>
#include <optional>

namespace tovrin {

class BreadcrumbBuffer;

// What the observer needs to know of a route: the name from its settings, if any, and its kind.
struct RouteInfo {
    std::optional<QString> name;
    QString typeName;
};

// Records every route change of the navigator as an info entry on the navigation category and as a
// "navigation" breadcrumb, so a later error shows how the user got there.
class LoggingNavigatorObserver {
public:
    LoggingNavigatorObserver(std::shared_ptr<BreadcrumbBuffer> breadcrumbs, std::shared_ptr<const WallClock> clock);

    void didPush(const std::optional<RouteInfo>& route, const std::optional<RouteInfo>& previousRoute);
    void didPop(const std::optional<RouteInfo>& route, const std::optional<RouteInfo>& previousRoute);
    void didRemove(const std::optional<RouteInfo>& route, const std::optional<RouteInfo>& previousRoute);
    void didReplace(const std::optional<RouteInfo>& newRoute, const std::optional<RouteInfo>& oldRoute);

    // The name from the route's settings, else its type name; "-" for no route.
    static QString routeName(const std::optional<RouteInfo>& route);

private:
    void record(const QString& action, const std::optional<RouteInfo>& route,
                const std::optional<RouteInfo>& previousRoute);

    std::shared_ptr<BreadcrumbBuffer> m_breadcrumbs;
    std::shared_ptr<const WallClock> m_clock;
    std::shared_ptr<CategorizedLogger> m_log;
};

} // namespace tovrin
