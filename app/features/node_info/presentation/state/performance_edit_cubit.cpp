/*
 * Every method replaces the whole state with a fresh one, so opening one input closes whichever
 * was open before, and the parameter id is held only while a name or value is edited.
 */
#include "features/node_info/presentation/state/performance_edit_cubit.h"

namespace tovrin {

PerformanceEditCubit::PerformanceEditCubit(QObject* parent)
    : Cubit<PerformanceEditState>(PerformanceEditIdle{}, parent) {}

void PerformanceEditCubit::startAddingParameter() {
    safeEmit(PerformanceEditAddingParameter{});
}

void PerformanceEditCubit::startEditingName(const QString& parameterId) {
    safeEmit(PerformanceEditEditingName{parameterId});
}

void PerformanceEditCubit::startEditingValue(const QString& parameterId) {
    safeEmit(PerformanceEditEditingValue{parameterId});
}

void PerformanceEditCubit::resetToIdle() {
    safeEmit(PerformanceEditIdle{});
}

} // namespace tovrin
