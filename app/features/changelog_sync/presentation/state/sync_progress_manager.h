#pragma once

#include "features/changelog_sync/domain/entities/sync_progress.h"

#include <qcoro/qcorotask.h>

namespace tovrin {

// The one way a sync in progress reaches the screen: filters out progress that would make the shown run
// jump backwards and publishes the rest.
class SyncProgressManager {
public:
    virtual ~SyncProgressManager() = default;
    // Publishes `SyncInProgress` with the progress unless the filter drops it.
    virtual void emitInProgress(const SyncProgress& progress) = 0;
    // Cancels what is pending and forgets the last accepted progress and session.
    virtual QCoro::Task<void> close() = 0;
};

} // namespace tovrin
