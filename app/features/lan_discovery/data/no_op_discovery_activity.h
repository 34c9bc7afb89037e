/*
 * Reports the search state as a constant false and offers a default-built stream for its changes.
 */
#pragma once

#include "features/lan_discovery/domain/services/discovery_activity.h"

namespace tovrin {

// Discovery that never searches.
class NoOpDiscoveryActivity final : public DiscoveryActivity {
public:
    bool isSearching() const override { return false; }
    Stream<bool> searchingChanges() const override { return {}; }
};

} // namespace tovrin
