#include "features/project_sharing/presentation/widgets/project_sharing_flow_dialog_component.h"

#include "features/project_sharing/presentation/state/join_project_cubit.h"

namespace tovrin {

QCoro::Task<std::optional<QString>> ProjectSharingFlowDialogComponent::show(QWidget*,
                                                                            std::shared_ptr<JoinProjectCubit>,
                                                                            QString, QString, QString) {
    co_return std::nullopt;
}

} // namespace tovrin
