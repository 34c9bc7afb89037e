/*
 * Gathers the dialog's services from the service locator, opens the dialog over a window and waits
 * for its answer. An unregistered service is passed on as null, and
 * ProjectSharingFlowDialogView::open() decides what that means: without a scheduler or clock it
 * answers with no result, without desktop services only the clipboard auto-fill is lost. The
 * answer travels through the completer that open() returns.
 */
#include "features/project_sharing/presentation/widgets/project_sharing_flow_dialog_component.h"

#include "core/domain/services/feature_flags/feature_flag_service.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/desktop/desktop_services.h"
#include "core/presentation/util/dialog_opener.h"
#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"
#include "features/project_sharing/presentation/state/join_project_cubit.h"
#include "features/project_sharing/presentation/widgets/project_sharing_flow_dialog_view.h"

namespace tovrin {

namespace {

template <typename T>
std::shared_ptr<T> flowDialogServiceOrNull() {
    return sl().isRegistered<T>() ? sl().get<T>() : nullptr;
}

} // namespace

QCoro::Task<std::optional<QString>> ProjectSharingFlowDialogComponent::show(QWidget* context,
                                                                            std::shared_ptr<JoinProjectCubit> cubit,
                                                                            QString deviceId, QString deviceName,
                                                                            QString userId) {
    ProjectSharingFlowDialogView::Deps deps;
    deps.cubit = std::move(cubit);
    deps.scheduler = flowDialogServiceOrNull<Scheduler>();
    deps.wallClock = flowDialogServiceOrNull<WallClock>();
    deps.desktop = flowDialogServiceOrNull<DesktopServices>();
    const std::shared_ptr<FeatureFlagService> flags = flowDialogServiceOrNull<FeatureFlagService>();
    // With no flag service registered, the feature's default decides.
    deps.syncFeatureOn = flags != nullptr ? flags->isEnabled(Feature::sync) : featureDefault(Feature::sync);
    Completer<std::optional<QString>> closed =
        ProjectSharingFlowDialogView::open(DialogOpener::resolveDialogContext(context), std::move(deps),
                                           std::move(deviceId), std::move(deviceName), std::move(userId));
    // Suspends until the view completes the result. When open() refused to show the dialog, the
    // completer already holds none.
    auto result = closed.future();
    co_return co_await std::move(result);
}

} // namespace tovrin
