#pragma once

#include "core/util/stream.h"

namespace tovrin {

// Whether LAN discovery is searching now, and each change of it. The discovery state holder answers
// this; listeners that only need "is discovery running" depend on this instead of the whole state.
class DiscoveryActivity {
public:
    virtual ~DiscoveryActivity() = default;

    virtual bool isSearching() const = 0;
    // One event per new discovery state: true when that state is searching.
    virtual Stream<bool> searchingChanges() const = 0;
};

} // namespace tovrin
