/*
 * Carries out back and pushNamed for the settings screens, starting from the QObject that asked.
 * back first walks up the parents to a drawer and, if there is one, never touches the router;
 * otherwise both calls go through routerFor. A request that finds no target is logged and dropped.
 */
#include "shell/routing/router_settings_navigator.h"

#include "core/presentation/routing/app_router.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "features/settings/presentation/widgets/app_drawer_widget.h"

#include <QWidget>

namespace tovrin {

namespace {

std::shared_ptr<TaggedLogger> settingsNavigatorLog() {
    return AppLogger::tag(QStringLiteral("SettingsNavigator"));
}

AppDrawerWidget* enclosingDrawer(QObject* context) {
    // The walk begins with the context itself, so a drawer passed directly is found, and a null
    // context yields nullptr at once.
    for (QObject* object = context; object != nullptr; object = object->parent()) {
        if (auto* drawer = qobject_cast<AppDrawerWidget*>(object)) {
            return drawer;
        }
    }
    return nullptr;
}

} // namespace

RouterSettingsNavigator::RouterSettingsNavigator(AppRouter* router) : m_router(router) {}

AppRouter* RouterSettingsNavigator::routerFor(QObject* context) const {
    if (auto* widget = qobject_cast<QWidget*>(context)) {
        if (AppRouter* router = AppRouter::of(widget)) {
            return router;
        }
    }
    // A QPointer, so this is null once the router is deleted; both callers test for it.
    return m_router.data();
}

void RouterSettingsNavigator::back(QObject* context) {
    if (AppDrawerWidget* drawer = enclosingDrawer(context)) {
        // The drawer is not a page: going back from it means closing it.
        for (QWidget* host = drawer->parentWidget(); host != nullptr; host = host->parentWidget()) {
            // The host is recognised by its method, not its type: closeDrawer must be a slot or
            // invokable taking no arguments, or the index is -1.
            if (host->metaObject()->indexOfMethod("closeDrawer()") >= 0) {
                QMetaObject::invokeMethod(host, "closeDrawer");
                return;
            }
        }
        settingsNavigatorLog()->w(QStringLiteral("Nothing to close the drawer"));
        return;
    }
    AppRouter* router = routerFor(context);
    if (router == nullptr) {
        settingsNavigatorLog()->w(QStringLiteral("No router to go back with"));
        return;
    }
    router->pop();
}

void RouterSettingsNavigator::pushNamed(QObject* context, const QString& routeName) {
    AppRouter* router = routerFor(context);
    if (router == nullptr) {
        settingsNavigatorLog()->w(QStringLiteral("No router to open a route"), Json{{"route", routeName}});
        return;
    }
    router->pushNamed(routeName);
}

} // namespace tovrin
