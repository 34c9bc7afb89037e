#pragma once

#include "core/presentation/state/cubit.h"
#include "features/graph/presentation/state/graph_list_navigator_state.h"

namespace tovrin {

// The project screen's view mode; starts with the graph view.
class GraphListNavigatorCubit final : public Cubit<GraphListNavigatorState> {
    Q_OBJECT
public:
    explicit GraphListNavigatorCubit(QObject* parent = nullptr);

    // Graph → list, list → graph; logged as a user action.
    void switchView();
};

} // namespace tovrin
