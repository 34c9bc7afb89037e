#pragma once

#include "core/infrastructure/database/tables.h"

#include <vector>

namespace tovrin {

// The rows of a subtree that a cut-and-paste move deletes, read before the move so that their delete
// records can be written after it.
struct DeletionData {
    std::vector<db::Node> nodes;
    std::vector<db::Relation> relations; // those starting or ending at one of the nodes
    std::vector<db::PerformanceParameter> performanceParameters;
    std::vector<db::PerformanceValue> performanceValues; // those of the parameters
    std::vector<db::Event> events;
    std::vector<db::EventAttachment> eventAttachments; // those of the events
};

} // namespace tovrin
