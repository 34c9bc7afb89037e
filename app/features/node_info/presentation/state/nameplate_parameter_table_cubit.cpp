/*
 * Moves one table between idle, adding and editing by emitting a whole new state, so opening a row
 * replaces whichever was open.
 */
#include "features/node_info/presentation/state/nameplate_parameter_table_cubit.h"

namespace tovrin {

NameplateParameterTableCubit::NameplateParameterTableCubit(QObject* parent)
    : Cubit<NameplateParameterTableState>(NameplateParameterTableState::idle(), parent) {}

void NameplateParameterTableCubit::startAdding() {
    safeEmit(NameplateParameterTableState::adding());
}

void NameplateParameterTableCubit::startEditing(const QString& rowId) {
    safeEmit(NameplateParameterTableState::editing(rowId));
}

void NameplateParameterTableCubit::reset() {
    // Stops a reset on a fresh table from emitting a second idle.
    if (state().isIdle()) {
        return;
    }
    safeEmit(NameplateParameterTableState::idle());
}

} // namespace tovrin
