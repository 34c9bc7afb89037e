/*
 * Prints the view state; with two alternatives, whatever is not the graph is the list.
 */
#include "features/graph/presentation/state/graph_list_navigator_state.h"

namespace tovrin {

QString GraphListNavigatorState::toString() const {
    return isGraph() ? QStringLiteral("GraphNavigationState()") : QStringLiteral("ListNavigationState()");
}

} // namespace tovrin
