#include "features/graph/presentation/state/graph_state_service.h"

#include "features/graph/presentation/state/graph_cubit.h"

#include <algorithm>

namespace tovrin {

GraphStateService::GraphStateService(std::shared_ptr<GraphCubit> graphCubit) : m_graphCubit(std::move(graphCubit)) {}

void GraphStateService::onFilterTypeChanged(NodeType nodeType, bool selected) {
    if (m_closed) {
        return;
    }
    // Switching a type off shows down to the type above it; nothing stands above main.
    const int index = static_cast<int>(nodeType);
    const NodeType filter = selected ? nodeType : kAllNodeTypes[static_cast<size_t>(std::max(0, index - 1))];
    m_graphCubit->setFilterType(filter);
}

void GraphStateService::close() {
    if (m_closed) {
        return;
    }
    m_closed = true;
    m_graphCubit->close();
}

} // namespace tovrin
