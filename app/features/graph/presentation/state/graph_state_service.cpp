/*
 * Passes filter and search requests on to the two holders until close() has run. The search holder
 * may be null and is checked before use; the tree holder is used unchecked, so it must be given.
 */
#include "features/graph/presentation/state/graph_state_service.h"

#include "core/util/detach.h"
#include "features/graph/presentation/state/graph_cubit.h"
#include "features/graph/presentation/state/search_cubit.h"

#include <algorithm>

namespace tovrin {

GraphStateService::GraphStateService(std::shared_ptr<GraphCubit> graphCubit, std::shared_ptr<SearchCubit> searchCubit)
    : m_graphCubit(std::move(graphCubit)), m_searchCubit(std::move(searchCubit)) {}

void GraphStateService::onFilterTypeChanged(NodeType nodeType, bool selected) {
    if (m_closed) {
        return;
    }
    // Switching a type off shows down to the type above it; nothing stands above main.
    const int index = static_cast<int>(nodeType);
    // Deselecting item (3) takes entry 2, so kAllNodeTypes has to follow the enumerator order; max
    // keeps main (0) at entry 0 instead of -1.
    const NodeType filter = selected ? nodeType : kAllNodeTypes[static_cast<size_t>(std::max(0, index - 1))];
    m_graphCubit->setFilterType(filter);
}

void GraphStateService::searchByQuery(const QString& query) {
    if (m_closed || !m_searchCubit) {
        return;
    }
    const NodeMap& nodes = m_graphCubit->state().nodes();
    if (nodes.isEmpty()) {
        return;
    }
    detach(m_searchCubit->search(nodes.values().first().projectId(), query), QStringLiteral("searchByQuery"));
}

void GraphStateService::close() {
    if (m_closed) {
        return;
    }
    // Set before the holders close, so a call that comes back here meanwhile does nothing.
    m_closed = true;
    m_graphCubit->close();
    if (m_searchCubit) {
        m_searchCubit->close();
    }
}

} // namespace tovrin
