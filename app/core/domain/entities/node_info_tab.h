#pragma once

namespace tovrin {

// The pages of the node-details screen, in the order of its tab bar; the values are the page indexes.
enum class NodeInfoTab {
    performance = 0,
    events = 1,
    nameplate = 2,
};

} // namespace tovrin
