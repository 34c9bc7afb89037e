/*
 * Flips the project screen between its two views. Each call logs the action, then emits the
 * opposite of the state it finds, so two calls in a row end where they began.
 */
#include "features/graph/presentation/state/graph_list_navigator_cubit.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

GraphListNavigatorCubit::GraphListNavigatorCubit(QObject* parent)
    : Cubit<GraphListNavigatorState>(GraphNavigationState{}, parent) {}

void GraphListNavigatorCubit::switchView() {
    AppLogger::userAction()->i(QStringLiteral("View switched"), Json{{"action", "navigate"}, {"entity", "graph"}},
                               QStringLiteral("GraphListNavigatorCubit"));
    if (state().isGraph()) {
        safeEmit(ListNavigationState{});
    } else {
        safeEmit(GraphNavigationState{});
    }
}

} // namespace tovrin
