#pragma once

#include "core/util/json.h"

namespace tovrin {

// What this device accepted of a peer's missing change records, per project and peer. Held as its
// stored JSON object until the sync sessions give it typed fields.
struct VclockGapRecord {
    Json data = Json::object();

    bool operator==(const VclockGapRecord&) const = default;
};

} // namespace tovrin
