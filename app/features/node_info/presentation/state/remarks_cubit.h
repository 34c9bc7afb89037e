/*
 * Binds the generic expandable-entity cubit to Remark and RemarksState: loading and duplicating go
 * through two injected use cases, and the protected builders turn an outcome into a state.
 */
#pragma once

#include "features/node_info/domain/entities/remark.h"
#include "features/node_info/presentation/state/expandable_entity_cubit.h"
#include "features/node_info/presentation/state/remarks_state.h"

#include <memory>

namespace tovrin {

// The names suffice for the shared pointers below; the full types are needed only where the use
// cases are called.
class DuplicateRemark;
class LoadRemarks;

// One node's remarks: loads them and copies them to a duplicated node.
class RemarksCubit final : public ExpandableEntityCubit<Remark, RemarksState> {
    Q_OBJECT
public:
    RemarksCubit(std::shared_ptr<LoadRemarks> loadRemarks, std::shared_ptr<DuplicateRemark> duplicateRemark,
                 QObject* parent = nullptr);

    QCoro::Task<FailureOr<Unit>> duplicateAllData(QString fromNodeId, QString toNodeId) override;

protected:
    RemarksState buildLoadingState() const override;
    RemarksState buildErrorState(const QString& message) const override;
    QCoro::Task<RemarksState> buildLoadedState(QList<Remark> dataList) override;
};

} // namespace tovrin
