#include "shell/routing/app_pages.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/desktop/desktop_services.h"
#include "core/infrastructure/routing/graph_route_data.h"
#include "core/infrastructure/routing/log_detail_route_data.h"
#include "core/infrastructure/routing/node_info_route_data.h"
#include "core/infrastructure/routing/performance_timeline_route_data.h"
#include "core/infrastructure/routing/route_names.h"
#include "core/infrastructure/routing/scan_qr_route_data.h"
#include "core/infrastructure/routing/sync_details_route_data.h"
#include "core/infrastructure/routing/synced_devices_route_data.h"
#include "core/presentation/state/storage_folder/storage_folder_cubit.h"
#include "core/presentation/storage_folder/storage_folder_screen.h"
#include "features/changelog_sync/presentation/widgets/sync_details_screen.h"
#include "features/diagnostic_logs/presentation/widgets/diagnostic_logs_screen.h"
#include "features/diagnostic_logs/presentation/widgets/log_analytics_screen.h"
#include "features/diagnostic_logs/presentation/widgets/log_detail_screen.h"
#include "features/diagnostic_logs/presentation/widgets/session_comparison_screen.h"
#include "features/graph/presentation/widgets/graph_list_navigator.h"
#include "features/network_access/presentation/widgets/windows_network_access_screen.h"
#include "features/node_info/presentation/state/event_details_route_data.h"
#include "features/node_info/presentation/state/event_form_route_data.h"
#include "features/node_info/presentation/widgets/event_details_screen.h"
#include "features/node_info/presentation/widgets/event_form_screen.h"
#include "features/node_info/presentation/widgets/node_info_screen.h"
#include "features/node_info/presentation/widgets/performance_timeline_screen.h"
#include "features/project_sharing/presentation/widgets/join_project_screen.h"
#include "features/project_sharing/presentation/widgets/scan_qr_screen.h"
#include "features/settings/presentation/widgets/privacy_policy_screen.h"
#include "features/synced_devices/presentation/widgets/synced_devices_manage_screen.h"
#include "features/template/presentation/widgets/templates_screen.h"

namespace tovrin {

QHash<QString, AppRouter::PageBuilder> AppPages::screens(ServiceLocator& locator) {
    ServiceLocator* registry = &locator;
    QHash<QString, AppRouter::PageBuilder> builders;
    builders.insert(QLatin1String(RouteNames::templates), [registry](const RouteMatch&) -> QWidget* {
        return new TemplatesScreen(TemplatesScreen::Dependencies::fromRegistry(*registry));
    });
    // A project's tree, with new state holders for each opening; the router has checked the route data.
    builders.insert(QLatin1String(RouteNames::graph), [registry](const RouteMatch& match) -> QWidget* {
        const GraphRouteData* route = match.extraAs<GraphRouteData>();
        if (route == nullptr) {
            return nullptr;
        }
        return new GraphListNavigator(GraphListNavigator::Dependencies::fromRegistry(*registry, *route));
    });
    // One node's details, with new state holders for each opening; the router has checked the route data.
    builders.insert(QLatin1String(RouteNames::nodeInfo), [registry](const RouteMatch& match) -> QWidget* {
        const NodeInfoRouteData* route = match.extraAs<NodeInfoRouteData>();
        if (route == nullptr) {
            return nullptr;
        }
        return new NodeInfoScreen(NodeInfoScreenComponent::Dependencies::fromRegistry(*registry, *route));
    });
    // One event of a node over the node-details screen's own state holders, which it borrows; data of
    // another type shows the route's fallback.
    builders.insert(QLatin1String(RouteNames::eventDetails), [registry](const RouteMatch& match) -> QWidget* {
        const EventDetailsRouteData* route = match.extraAs<EventDetailsRouteData>();
        if (route == nullptr || !route->eventsCubit) {
            return nullptr;
        }
        return new EventDetailsScreen(EventDetailsScreen::dependenciesFromRegistry(*registry, *route));
    });
    // The event form over the node-details screen's own state holders, which it borrows; it makes its own
    // form state and closes with true after a save. Data of another type shows the route's fallback.
    const AppRouter::PageBuilder eventForm = [registry](const RouteMatch& match) -> QWidget* {
        const EventFormRouteData* route = match.extraAs<EventFormRouteData>();
        if (route == nullptr || !route->eventsCubit) {
            return nullptr;
        }
        return new EventFormScreen(EventFormScreenComponent::Dependencies::fromRegistry(*registry, *route));
    };
    builders.insert(QLatin1String(RouteNames::eventCreate), eventForm);
    builders.insert(QLatin1String(RouteNames::eventEdit), eventForm);
    // One parameter's values, with a new state holder for each opening; the screen closes with whether
    // a value was deleted.
    builders.insert(QLatin1String(RouteNames::performanceTimeline), [registry](const RouteMatch& match) -> QWidget* {
        const PerformanceTimelineRouteData* route = match.extraAs<PerformanceTimelineRouteData>();
        if (route == nullptr) {
            return nullptr;
        }
        return new PerformanceTimelineScreen(PerformanceTimelineBodyComponent::Dependencies::fromRegistry(
            *registry, route->parameterId, route->parameterName, route->isCut));
    });
    // A new state holder per visit; the screen owns it.
    builders.insert(QLatin1String(RouteNames::storageFolder), [registry](const RouteMatch&) -> QWidget* {
        return new StorageFolderScreen(registry->get<StorageFolderCubit>());
    });
    // The network-access gate over the application's one state holder. The route data of the location it
    // stands in for goes back with the user.
    builders.insert(QLatin1String(RouteNames::networkAccess), [registry](const RouteMatch& match) -> QWidget* {
        std::optional<QString> from;
        if (match.queryParams.contains(QStringLiteral("from"))) {
            from = match.queryParams.value(QStringLiteral("from"));
        }
        return new WindowsNetworkAccessScreen(WindowsNetworkAccessScreen::Dependencies::fromRegistry(*registry),
                                              std::move(from), match.extra);
    });
    // How far the project's sync got, over the project screen's own sync status holder, which it borrows;
    // without a holder the route shows its fallback.
    builders.insert(QLatin1String(RouteNames::syncDetails), [registry](const RouteMatch& match) -> QWidget* {
        const SyncDetailsRouteData* route = match.extraAs<SyncDetailsRouteData>();
        if (route == nullptr || !route->syncCubit) {
            return nullptr;
        }
        return new SyncDetailsScreen(SyncDetailsScreen::Dependencies::fromRegistry(*registry, *route));
    });
    // One analysis with a new state holder per opening; the optional extra is the file to analyse.
    builders.insert(QLatin1String(RouteNames::logAnalytics), [registry](const RouteMatch& match) -> QWidget* {
        std::optional<QString> path;
        if (const QString* extra = match.extraAs<QString>()) {
            path = *extra;
        }
        return new LogAnalyticsScreen(LogAnalyticsScreen::Dependencies::fromRegistry(*registry, std::move(path)));
    });
    // Two log sessions side by side, with a new state holder per opening.
    builders.insert(QLatin1String(RouteNames::sessionComparison), [registry](const RouteMatch&) -> QWidget* {
        return new SessionComparisonScreen(SessionComparisonScreen::Dependencies::fromRegistry(*registry));
    });
    // The devices a project (or, without route data, this device) pairs with, over a new state holder that
    // the screen closes when it goes.
    builders.insert(QLatin1String(RouteNames::syncedDevices), [registry](const RouteMatch& match) -> QWidget* {
        return new SyncedDevicesManageScreen(
            SyncedDevicesManageScreen::Dependencies::fromRegistry(*registry, match.extraAs<SyncedDevicesRouteData>()));
    });
    builders.insert(QLatin1String(RouteNames::privacyPolicy), [registry](const RouteMatch&) -> QWidget* {
        return new PrivacyPolicyScreen(PrivacyPolicyScreen::Dependencies::fromRegistry(*registry));
    });
    // The live log viewer, with new export state holders for each opening.
    builders.insert(QLatin1String(RouteNames::diagnosticLogs), [registry](const RouteMatch&) -> QWidget* {
        return new DiagnosticLogsScreen(DiagnosticLogsScreen::Dependencies::fromRegistry(*registry));
    });
    // One record of the history; without route data the route shows its fallback.
    builders.insert(QLatin1String(RouteNames::logDetail), [registry](const RouteMatch& match) -> QWidget* {
        const LogDetailRouteData* route = match.extraAs<LogDetailRouteData>();
        if (route == nullptr) {
            return nullptr;
        }
        return new LogDetailScreen(route->record, route->theme,
                                   registry->isRegistered<DesktopServices>() ? registry->get<DesktopServices>()
                                                                             : nullptr);
    });
    // Joining by invite code, with a new join state holder per opening; the screen closes with the
    // completed join.
    builders.insert(QLatin1String(RouteNames::joinProject), [registry](const RouteMatch&) -> QWidget* {
        return new JoinProjectScreen(JoinProjectScreen::Dependencies::fromRegistry(*registry));
    });
    // The joiner's QR screen with a new join holder per visit; it closes with the joined project's id.
    // Without its route data the route shows its fallback.
    builders.insert(QLatin1String(RouteNames::scanQr), [registry](const RouteMatch& match) -> QWidget* {
        const ScanQrRouteData* route = match.extraAs<ScanQrRouteData>();
        if (route == nullptr) {
            return nullptr;
        }
        return new ScanQrScreen(ScanQrScreen::Dependencies::fromRegistry(*registry), *route);
    });
    return builders;
}

AppRouter::Dependencies AppPages::routerDependencies(ServiceLocator& locator) {
    AppRouter::Dependencies dependencies = AppRouter::Dependencies::fromRegistry(locator);
    dependencies.pageBuilders = screens(locator);
    return dependencies;
}

} // namespace tovrin
