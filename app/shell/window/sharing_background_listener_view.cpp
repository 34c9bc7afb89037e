/*
 * Connects the sharing background listener to the registry and to the router's navigator, then
 * hosts it through StartListenerHostView. The repository is looked up once, while the dependencies
 * are built; the completion service and the navigator are looked up again on each call, so those
 * two may appear or go away during the listener's life.
 */
#include "shell/window/sharing_background_listener_view.h"

#include "core/infrastructure/app/service_locator.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/toast/app_toast.h"
#include "features/project_sharing/domain/repositories/initial_sync_repository.h"
#include "features/project_sharing/domain/services/sync_completion_services.h"
#include "features/project_sharing/presentation/state/sharing_background_listener.h"

namespace tovrin {

namespace {

// Null both when no router is registered and when the router has no navigator, so callers need
// only one check.
QWidget* sharingListenerNavigator() {
    return sl().isRegistered<AppRouter>() ? sl().get<AppRouter>()->navigator() : nullptr;
}

SharingBackgroundListener::Deps sharingListenerRegistryDeps() {
    SharingBackgroundListener::Deps deps;
    // Unless registered by now, the repository keeps its default value in deps; a later
    // registration isn't picked up by this listener.
    if (sl().isRegistered<InitialSyncRepository>()) {
        deps.repository = sl().get<InitialSyncRepository>();
    }
    deps.completion = []() -> std::shared_ptr<ShareSyncCompletionService> {
        return sl().isRegistered<ShareSyncCompletionService>() ? sl().get<ShareSyncCompletionService>() : nullptr;
    };
    deps.overlayAvailable = [] { return sharingListenerNavigator() != nullptr; };
    deps.showSuccessToast = [](const QString& title, const QString& message) {
        // Looked up afresh instead of relying on an earlier overlayAvailable answer; without a
        // navigator the toast is dropped.
        QWidget* overlay = sharingListenerNavigator();
        if (overlay != nullptr) {
            AppToast::show(overlay, message, title, ToastType::success, overlay);
        }
    };
    return deps;
}

} // namespace

SharingBackgroundListenerView::SharingBackgroundListenerView(QWidget* child, QWidget* parent)
    : SharingBackgroundListenerView(new SharingBackgroundListener(sharingListenerRegistryDeps()), child, parent) {}

SharingBackgroundListenerView::SharingBackgroundListenerView(SharingBackgroundListener* listener, QWidget* child,
                                                             QWidget* parent)
    : StartListenerHostView(listener, child, QStringLiteral("sharingBackgroundListener"), parent),
      m_listener(listener) {}

} // namespace tovrin
