#pragma once

#include "core/presentation/state/node_details_holder.h"

#include <memory>

namespace tovrin {

// The node-details holders a project screen owns, one of each kind, in the order a single-node
// duplicate copies them. The screen closes them when it goes.
struct NodeDetailsHolders {
    std::shared_ptr<NodeDetailsHolder> generalData;
    std::shared_ptr<NodeDetailsHolder> remarks;
    std::shared_ptr<NodeDetailsHolder> maintenanceData;
    std::shared_ptr<NodeDetailsHolder> mediaData;
    std::shared_ptr<NodeDetailsHolder> performanceData;
};

} // namespace tovrin
