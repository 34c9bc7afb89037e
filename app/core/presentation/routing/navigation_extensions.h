#pragma once

#include "core/domain/entities/node_info_tab.h"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QWidget;

namespace tovrin {

class AppRouter;
class Node;
class SyncCubit;

// The router a push goes to: given directly, or found from a widget inside the navigator.
class NavigationContext {
public:
    NavigationContext(AppRouter& router) : m_router(&router) {} // NOLINT(google-explicit-constructor)
    NavigationContext(const QWidget* context);                  // NOLINT(google-explicit-constructor)

    AppRouter* router() const { return m_router; }

private:
    AppRouter* m_router;
};

// Typed pushes: each builds its route data, the path from it, and pushes the path with the data as extra.
// Without a router they log and do nothing.
class NavigationExtensions {
public:
    static void pushGraph(NavigationContext context, const QString& projectId, const QString& projectName);
    static void pushNodeInfo(NavigationContext context, const Node& node, bool isCut,
                             std::optional<NodeInfoTab> initialTab = std::nullopt,
                             std::optional<QString> focusEntityId = std::nullopt,
                             std::optional<QString> highlightQuery = std::nullopt);
    // The text the scanner is closed with (the joined project's id), or none.
    static QCoro::Task<std::optional<QString>> pushScanQr(NavigationContext context, QString deviceId,
                                                          QString deviceName, QString userId);
    static void pushSyncDetails(NavigationContext context, const QString& projectId, const QString& projectName,
                                std::shared_ptr<SyncCubit> syncCubit);
    static void pushSyncedDevices(NavigationContext context, const QString& projectId, const QString& projectName);
};

} // namespace tovrin
