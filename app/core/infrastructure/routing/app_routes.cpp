/*
 * Builds the list of routes that RouteTable matches against in order. Small helpers fill a
 * RouteDefinition with common settings, and table() adds what a single route needs beyond them.
 * The rows are data: RouteTable runs their redirects but hands the extra on without comparing it
 * to extra or extraType. syncFlag makes the yes-or-no question that table() takes, and
 * syncRedirect turns it into the redirect of the three sync routes.
 */
#include "core/infrastructure/routing/app_routes.h"

#include "core/domain/services/feature_flags/feature_flag_service.h"
#include "core/infrastructure/routing/generate_invite_route_data.h"
#include "core/infrastructure/routing/graph_route_data.h"
#include "core/infrastructure/routing/log_detail_route_data.h"
#include "core/infrastructure/routing/media_data_details_route_data.h"
#include "core/infrastructure/routing/node_info_route_data.h"
#include "core/infrastructure/routing/performance_timeline_route_data.h"
#include "core/infrastructure/routing/route_names.h"
#include "core/infrastructure/routing/route_paths.h"
#include "core/infrastructure/routing/scan_qr_route_data.h"
#include "core/infrastructure/routing/share_project_route_data.h"
#include "core/infrastructure/routing/sync_details_route_data.h"
#include "core/infrastructure/routing/sync_progress_route_data.h"
#include "core/infrastructure/routing/synced_devices_route_data.h"

namespace tovrin {

namespace {

// Leaves the other fields at their defaults: no extra, no redirect, and a keyed fallback whose
// empty key reads as "error".
RouteDefinition plain(const char* path, const char* name) {
    RouteDefinition route;
    route.path = QLatin1String(path);
    route.name = QLatin1String(name);
    return route;
}

template <typename Data>
RouteDefinition guarded(const char* path, const char* name, RouteFallback fallback, const char* errorKey = "error") {
    RouteDefinition route = plain(path, name);
    route.extra = RouteExtra::required;
    // The extra has to be stored as Data itself. RouteMatch::extraAs uses any_cast, which needs
    // the exact type, so a pointer to Data would come back as null.
    route.extraType = std::type_index(typeid(Data));
    route.fallback = fallback;
    // Read for keyed fallbacks only; on sharing and fixed routes the key has no effect on
    // fallbackText().
    route.errorKey = QLatin1String(errorKey);
    return route;
}

// A route whose required extra is of a feature's type, which the core cannot name.
RouteDefinition featureGuarded(const char* path, const char* name) {
    RouteDefinition route = plain(path, name);
    // extraType stays unset, so the row asks for an extra without limiting its type.
    route.extra = RouteExtra::required;
    route.fallback = RouteFallback::keyed;
    route.errorKey = QStringLiteral("error");
    return route;
}

} // namespace

RouteDefinition::Redirect AppRoutes::syncRedirect(std::function<bool()> syncEnabled) {
    return [syncEnabled = std::move(syncEnabled)](const RouteMatch&) -> std::optional<QString> {
        // An empty function counts as sync being off, so the route redirects. The question is
        // asked on each run, so a changed flag takes effect at the next navigation.
        if (syncEnabled && syncEnabled()) {
            return std::nullopt;
        }
        // The templates route has no redirect of its own, so this cannot loop by itself.
        return QString::fromLatin1(RoutePaths::templates);
    };
}

std::function<bool()> AppRoutes::syncFlag(std::shared_ptr<FeatureFlagService> flags) {
    // The lambda shares ownership of the service, which therefore lives as long as a route table
    // holding the redirect.
    return
        [flags = std::move(flags)] { return flags ? flags->isEnabled(Feature::sync) : featureDefault(Feature::sync); };
}

QList<RouteDefinition> AppRoutes::table(std::function<bool()> syncEnabled) {
    // Each sync route gets a copy of this redirect and of the function inside it. State the
    // function relies on must be held by pointer to stay common to the copies, as syncFlag does.
    const RouteDefinition::Redirect sync = syncRedirect(std::move(syncEnabled));
    QList<RouteDefinition> routes;
    routes.append(plain(RoutePaths::templates, RouteNames::templates));
    routes.append(plain(RoutePaths::networkAccess, RouteNames::networkAccess));
    routes.append(guarded<GraphRouteData>(RoutePaths::graph, RouteNames::graph, RouteFallback::keyed));
    routes.append(
        guarded<NodeInfoRouteData>(RoutePaths::nodeInfo, RouteNames::nodeInfo, RouteFallback::keyed, "nodeNotFound"));
    routes.append(guarded<MediaDataDetailsRouteData>(RoutePaths::mediaDataDetails, RouteNames::mediaDataDetails,
                                                     RouteFallback::keyed, "mediaDataNotFound"));
    routes.append(guarded<PerformanceTimelineRouteData>(RoutePaths::performanceTimeline,
                                                        RouteNames::performanceTimeline, RouteFallback::keyed));
    // The data of the event form and the event details is the node-details feature's own type: their
    // page builders check it.
    routes.append(featureGuarded(RoutePaths::eventCreate, RouteNames::eventCreate));
    // Must stay below eventCreate. Both patterns have four segments and the first match wins, so
    // with the order swapped "/node/7/event/new" would open the details with eventId "new".
    routes.append(featureGuarded(RoutePaths::eventDetails, RouteNames::eventDetails));
    routes.append(featureGuarded(RoutePaths::eventEdit, RouteNames::eventEdit));
    routes.append(
        guarded<ShareProjectRouteData>(RoutePaths::shareProject, RouteNames::shareProject, RouteFallback::sharing));
    routes.append(guarded<ScanQrRouteData>(RoutePaths::scanQr, RouteNames::scanQr, RouteFallback::sharing));
    routes.append(plain(RoutePaths::joinProject, RouteNames::joinProject));
    routes.append(guarded<GenerateInviteRouteData>(RoutePaths::generateInvite, RouteNames::generateInvite,
                                                   RouteFallback::sharing));

    RouteDefinition syncProgress = guarded<SyncProgressRouteData>(RoutePaths::syncProgress, RouteNames::syncProgress,
                                                                  RouteFallback::keyed, "peerNotFound");
    // Set before the append, which copies the row; a later change to the local would not reach the
    // table.
    syncProgress.redirect = sync;
    routes.append(syncProgress);
    RouteDefinition syncDetails =
        guarded<SyncDetailsRouteData>(RoutePaths::syncDetails, RouteNames::syncDetails, RouteFallback::keyed);
    syncDetails.redirect = sync;
    routes.append(syncDetails);
    // Without an extra the screen shows every synced device rather than one project's.
    RouteDefinition syncedDevices = plain(RoutePaths::syncedDevices, RouteNames::syncedDevices);
    syncedDevices.extra = RouteExtra::optional;
    syncedDevices.extraType = std::type_index(typeid(SyncedDevicesRouteData));
    syncedDevices.redirect = sync;
    routes.append(syncedDevices);

    routes.append(plain(RoutePaths::storageFolder, RouteNames::storageFolder));
    routes.append(plain(RoutePaths::diagnosticLogs, RouteNames::diagnosticLogs));
    routes.append(plain(RoutePaths::privacyPolicy, RouteNames::privacyPolicy));
    routes.append(guarded<LogDetailRouteData>(RoutePaths::logDetail, RouteNames::logDetail, RouteFallback::fixed));
    // The analytics screen takes an optional log file path.
    RouteDefinition analytics = plain(RoutePaths::logAnalytics, RouteNames::logAnalytics);
    analytics.extra = RouteExtra::optional;
    // QString is among the types AppRouterCodec keeps, so this extra can survive in saved
    // navigation state, unlike the route-data structs.
    analytics.extraType = std::type_index(typeid(QString));
    routes.append(analytics);
    routes.append(plain(RoutePaths::sessionComparison, RouteNames::sessionComparison));
    return routes;
}

} // namespace tovrin
