#pragma once

#include "core/domain/entities/node_type.h"

#include <QString>

#include <memory>

namespace tovrin {

class GraphCubit;
class SearchCubit;

// The project screen's filter over the tree and its search, and the owner of the end of the tree and
// search holders.
class GraphStateService {
public:
    GraphStateService(std::shared_ptr<GraphCubit> graphCubit, std::shared_ptr<SearchCubit> searchCubit);

    // Selected: the filter becomes that type; deselected: the type just above it (main for main).
    // Nothing once closed.
    void onFilterTypeChanged(NodeType nodeType, bool selected);
    // Searches the project of the loaded tree (the project of its first node). Nothing while no node is
    // loaded, nothing once closed.
    void searchByQuery(const QString& query);
    // Only the first call acts: marks the service closed and closes the tree and search holders.
    void close();
    bool isClosed() const { return m_closed; }

    const std::shared_ptr<GraphCubit>& graphCubit() const { return m_graphCubit; }
    const std::shared_ptr<SearchCubit>& searchCubit() const { return m_searchCubit; }

private:
    std::shared_ptr<GraphCubit> m_graphCubit;
    std::shared_ptr<SearchCubit> m_searchCubit;
    bool m_closed = false;
};

} // namespace tovrin
