#pragma once

#include "core/presentation/state/cubit.h"
#include "features/node_info/presentation/state/performance_edit_state.h"

#include <QString>

namespace tovrin {

// Which inline input of one performance tab is open. Made for the tab by the screen around it and
// closed with the screen.
class PerformanceEditCubit final : public Cubit<PerformanceEditState> {
    Q_OBJECT
public:
    explicit PerformanceEditCubit(QObject* parent = nullptr);

    void startAddingParameter();
    void startEditingName(const QString& parameterId);
    void startEditingValue(const QString& parameterId);
    void resetToIdle();
};

} // namespace tovrin
