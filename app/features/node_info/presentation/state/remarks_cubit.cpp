/*
 * Supplies the remark-specific parts of the shared expandable-entity cubit: two closures that run
 * the load and duplicate use cases, and the builders that wrap an outcome in the matching state.
 * The base class receives the closures at construction and reaches the builders through virtual
 * overrides.
 */
#include "features/node_info/presentation/state/remarks_cubit.h"

#include "features/node_info/domain/usecases/duplicate_remark.h"
#include "features/node_info/domain/usecases/load_remarks.h"

namespace tovrin {

// Each closure owns its use case through the moved shared pointer, so the use case lives at least
// as long as the closure.
RemarksCubit::RemarksCubit(std::shared_ptr<LoadRemarks> loadRemarks, std::shared_ptr<DuplicateRemark> duplicateRemark,
                           QObject* parent)
    : ExpandableEntityCubit([useCase = std::move(loadRemarks)](
                                const QString& nodeId) { return useCase->call(LoadRemarksParams{nodeId}); },
                            [useCase = std::move(duplicateRemark)](const Remark& source, const QString& toNodeId) {
                                return useCase->call(DuplicateRemarkParams{source, toNodeId});
                            },
                            QStringLiteral("RemarksCubit"), RemarksInitial{}, parent) {}

// Adds nothing to the common copy.
QCoro::Task<FailureOr<Unit>> RemarksCubit::duplicateAllData(QString fromNodeId, QString toNodeId) {
    return ExpandableEntityCubit::duplicateAllData(std::move(fromNodeId), std::move(toNodeId));
}

RemarksState RemarksCubit::buildLoadingState() const {
    return RemarksLoading{};
}

RemarksState RemarksCubit::buildErrorState(const QString& message) const {
    return RemarksError{message};
}

// Awaits nothing; it is a coroutine only to match the base signature.
QCoro::Task<RemarksState> RemarksCubit::buildLoadedState(QList<Remark> dataList) {
    co_return RemarksLoaded{std::move(dataList)};
}

} // namespace tovrin
