#pragma once

#include "core/domain/entities/node_type.h"

#include <memory>

namespace tovrin {

class GraphCubit;

// The project screen's filter over the tree and the owner of the tree holder's end.
class GraphStateService {
public:
    explicit GraphStateService(std::shared_ptr<GraphCubit> graphCubit);

    // Selected: the filter becomes that type; deselected: the type just above it (main for main).
    // Nothing once closed.
    void onFilterTypeChanged(NodeType nodeType, bool selected);
    // Only the first call acts: marks the service closed and closes the tree holder.
    void close();
    bool isClosed() const { return m_closed; }

    const std::shared_ptr<GraphCubit>& graphCubit() const { return m_graphCubit; }

private:
    std::shared_ptr<GraphCubit> m_graphCubit;
    bool m_closed = false;
};

} // namespace tovrin
