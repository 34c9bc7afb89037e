#pragma once

#include "features/project_sharing/domain/repositories/initial_sync_repository.h"

namespace tovrin {

// Sharing that never transfers anything.
class NoOpInitialSyncRepository final : public InitialSyncRepository {
public:
    bool isTransferActive() const override { return false; }
};

} // namespace tovrin
