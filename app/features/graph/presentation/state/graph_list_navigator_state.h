#pragma once

#include "core/presentation/state/variant_state.h"

#include <QString>

namespace tovrin {

// The graph view.
struct GraphNavigationState {
    bool operator==(const GraphNavigationState&) const = default;
};
// The drill-down list view.
struct ListNavigationState {
    bool operator==(const ListNavigationState&) const = default;
};

// Which view the project screen shows.
class GraphListNavigatorState : public VariantState<GraphNavigationState, ListNavigationState> {
public:
    using VariantState::VariantState;

    bool isGraph() const { return is<GraphNavigationState>(); }
    bool isList() const { return is<ListNavigationState>(); }

    // "GraphNavigationState()" or "ListNavigationState()".
    QString toString() const;
};

} // namespace tovrin
