#pragma once

namespace tovrin {

// Streams a whole project from its owner to a device that joins it.
class InitialSyncRepository {
public:
    virtual ~InitialSyncRepository() = default;

    // True while this device, as owner, streams a project to a joiner.
    virtual bool isTransferActive() const = 0;
};

} // namespace tovrin
