#pragma once

#include "core/presentation/state/cubit.h"
#include "features/node_info/presentation/state/nameplate_parameter_table_state.h"

#include <QString>

namespace tovrin {

// Which row of one nameplate parameter table is open for input. Each table takes a fresh one from the
// registry and closes it with itself.
class NameplateParameterTableCubit final : public Cubit<NameplateParameterTableState> {
    Q_OBJECT
public:
    explicit NameplateParameterTableCubit(QObject* parent = nullptr);

    void startAdding();
    void startEditing(const QString& rowId);
    // Back to idle, unless idle already.
    void reset();
};

} // namespace tovrin
