#include "shell/window/velk_app.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_router.h"
#include "core/util/detach.h"
#include "features/user/presentation/state/user_cubit.h"
#include "shell/window/discovery_start_listener_view.h"
#include "shell/window/lifecycle_observer_start_listener_view.h"
#include "shell/window/pair_request_app_listener_view.h"
#include "shell/window/pairing_auto_start_listener_view.h"
#include "shell/window/sharing_background_listener_view.h"
#include "shell/window/sync_services_start_listener_view.h"

#include <QPointer>
#include <QVBoxLayout>

namespace tovrin {

VelkApp::VelkApp(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("velkApp"));
    const auto router = sl().get<AppRouter>();
    AppNavigator* pages = router->navigator();
    // Outermost first; the sharing listener sits inside the pairing one. The pair-request listener sits
    // right around the pages, whose navigator its dialogs and toasts go over.
    auto* routed = new PairRequestAppListenerView(pages);
    auto* sharing = new SharingBackgroundListenerView(routed);
    auto* pairing = new PairingAutoStartListenerView(sharing);
    auto* sync = new SyncServicesStartListenerView(pairing);
    auto* discovery = new DiscoveryStartListenerView(sync);
    auto* listener = new LifecycleObserverStartListenerView(discovery, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(listener);
    router->start();
}

void VelkApp::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_userRequested) {
        return;
    }
    m_userRequested = true;
    // After the first frame, so the window is on screen before the database work begins.
    QMetaObject::invokeMethod(
        this,
        [] {
            if (sl().isRegistered<UserCubit>()) {
                detach(sl().get<UserCubit>()->getOrCreateUser(), QStringLiteral("VelkApp owner user"));
            }
        },
        Qt::QueuedConnection);
}

} // namespace tovrin
