#pragma once

#include "core/domain/services/sync/sync_applied_changes_source.h"

namespace tovrin {

// While there are no sync sessions nothing is ever applied: a stream that never reports.
class NoOpSyncAppliedChangesSource final : public SyncAppliedChangesSource {
public:
    Stream<SyncAppliedChanges> appliedChanges() const override { return {}; }
};

} // namespace tovrin
