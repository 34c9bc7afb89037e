/*
 * Opens particular screens from typed arguments, so callers need not put together paths or extras.
 * Each push fills a route data object, takes the path from it and hands both to the router, where
 * the type of the extra is compared with what the route expects. pushScanQr() differs in that it
 * waits for the page to go and returns its text.
 */
#include "core/presentation/routing/navigation_extensions.h"

#include "core/infrastructure/routing/graph_route_data.h"
#include "core/infrastructure/routing/node_info_route_data.h"
#include "core/infrastructure/routing/scan_qr_route_data.h"
#include "core/infrastructure/routing/sync_details_route_data.h"
#include "core/infrastructure/routing/synced_devices_route_data.h"
#include "core/presentation/routing/app_router.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

namespace {

template <typename Data>
void pushData(const NavigationContext& context, Data data) {
    // The extra must hold exactly the data type the route declares, so the object goes in by
    // value, without a pointer or wrapper around it.
    AppRouter* router = context.router();
    // Read before the data is moved into the extra below; the log needs it as well.
    const QString path = data.path();
    if (router == nullptr) {
        AppLogger::tag(QStringLiteral("Navigation"))->w(QStringLiteral("No router to push with"), Json{{"path", path}});
        return;
    }
    router->push(path, std::any(std::move(data)));
}

} // namespace

// The router is looked up once, here, and may be null; the pushes check for that.
NavigationContext::NavigationContext(const QWidget* context) : m_router(AppRouter::of(context)) {}

void NavigationExtensions::pushGraph(NavigationContext context, const QString& projectId, const QString& projectName) {
    pushData(context, GraphRouteData{projectId, projectName});
}

void NavigationExtensions::pushNodeInfo(NavigationContext context, const Node& node, bool isCut,
                                        std::optional<NodeInfoTab> initialTab, std::optional<QString> focusEntityId,
                                        std::optional<QString> highlightQuery) {
    pushData(context, NodeInfoRouteData{node, isCut, initialTab, std::move(focusEntityId), std::move(highlightQuery)});
}

QCoro::Task<std::optional<QString>> NavigationExtensions::pushScanQr(NavigationContext context, QString deviceId,
                                                                     QString deviceName, QString userId) {
    AppRouter* router = context.router();
    ScanQrRouteData data{std::move(deviceId), std::move(deviceName), std::move(userId)};
    if (router == nullptr) {
        AppLogger::tag(QStringLiteral("Navigation"))
            ->w(QStringLiteral("No router to push with"), Json{{"path", data.path()}});
        co_return std::nullopt;
    }
    // Taken first, because the next line moves the data away.
    const QString path = data.path();
    QCoro::Task<std::optional<QVariant>> pushed = router->pushForResult(path, std::any(std::move(data)));
    const std::optional<QVariant> result = co_await std::move(pushed);
    // The type is checked because QVariant converts freely: a page popped with the number 5 would
    // otherwise come back as the text "5". An empty string is still a result and is returned as
    // such.
    if (!result || result->typeId() != QMetaType::QString) {
        co_return std::nullopt;
    }
    co_return result->toString();
}

void NavigationExtensions::pushSyncDetails(NavigationContext context, const QString& projectId,
                                           const QString& projectName, std::shared_ptr<SyncCubit> syncCubit) {
    // The fields are filled by position, and here the name comes first and the id last, unlike the
    // parameters. Both are QString, so a swap would compile unnoticed.
    pushData(context, SyncDetailsRouteData{projectName, std::move(syncCubit), projectId});
}

void NavigationExtensions::pushSyncedDevices(NavigationContext context, const QString& projectId,
                                             const QString& projectName) {
    pushData(context, SyncedDevicesRouteData{projectId, projectName});
}

} // namespace tovrin
