/*
 * Turns the navigator's route callbacks into log entries and breadcrumbs. The four callbacks
 * differ only in their action word and pass both routes to record, which names them, builds one
 * message and one data object, logs these and then stores the same content as a breadcrumb.
 */
#include "core/shared/logger/logging_navigator_observer.h"

#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/breadcrumb_buffer.h"
#include "core/util/json.h"

namespace tovrin {

// The breadcrumb buffer may be null, which record checks. The clock is used without a check
// whenever there is a buffer, so it must then be set.
LoggingNavigatorObserver::LoggingNavigatorObserver(std::shared_ptr<BreadcrumbBuffer> breadcrumbs,
                                                   std::shared_ptr<const WallClock> clock)
    : m_breadcrumbs(std::move(breadcrumbs)), m_clock(std::move(clock)), m_log(AppLogger::navigation()) {}

void LoggingNavigatorObserver::didPush(const std::optional<RouteInfo>& route,
                                       const std::optional<RouteInfo>& previousRoute) {
    record(QStringLiteral("push"), route, previousRoute);
}

// Popping "/detail" with "/home" as the previous route gives "pop: /home -> /detail": the target
// is the route that left, not the one now showing.
void LoggingNavigatorObserver::didPop(const std::optional<RouteInfo>& route,
                                      const std::optional<RouteInfo>& previousRoute) {
    record(QStringLiteral("pop"), route, previousRoute);
}

void LoggingNavigatorObserver::didRemove(const std::optional<RouteInfo>& route,
                                         const std::optional<RouteInfo>& previousRoute) {
    record(QStringLiteral("remove"), route, previousRoute);
}

void LoggingNavigatorObserver::didReplace(const std::optional<RouteInfo>& newRoute,
                                          const std::optional<RouteInfo>& oldRoute) {
    record(QStringLiteral("replace"), newRoute, oldRoute);
}

QString LoggingNavigatorObserver::routeName(const std::optional<RouteInfo>& route) {
    if (!route) {
        return QStringLiteral("-");
    }
    // A name that is set but empty still wins over the type name.
    return route->name ? *route->name : route->typeName;
}

void LoggingNavigatorObserver::record(const QString& action, const std::optional<RouteInfo>& route,
                                      const std::optional<RouteInfo>& previousRoute) {
    // From is always the route before, to the route acted on, whichever way the stack moved.
    const QString from = routeName(previousRoute);
    const QString to = routeName(route);
    const QString message = action + QStringLiteral(": ") + from + QStringLiteral(" -> ") + to;
    Json data = Json::object();
    data["action"] = action;
    data["from"] = from;
    data["to"] = to;
    m_log->i(message, data);

    // Without a buffer the log entry above is the only record.
    if (!m_breadcrumbs) {
        return;
    }
    Breadcrumb crumb;
    crumb.timestamp = m_clock->now().toLocal();
    crumb.type = QStringLiteral("navigation");
    crumb.message = message;
    crumb.tag = QStringLiteral("Router");
    // Data may be moved only here, after the logger has used it.
    crumb.data = std::move(data);
    m_breadcrumbs->add(std::move(crumb));
}

} // namespace tovrin
