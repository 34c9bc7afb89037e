#pragma once

#include "core/domain/services/sync/sync_applied_changes_source.h"

#include <algorithm>
#include <limits>

namespace tovrin {

// Tells the screens about every finished sync, outbound or inbound, with what it applied here (also 0).
class SyncAppliedChangesSourceImpl final : public SyncAppliedChangesSource {
public:
    Stream<SyncAppliedChanges> appliedChanges() const override { return m_changes.stream(); }

    void report(const QString& projectId, qint64 applied) {
        const qint64 bounded = std::clamp<qint64>(applied, 0, std::numeric_limits<int>::max());
        m_changes.add(SyncAppliedChanges{projectId, static_cast<int>(bounded)});
    }

private:
    StreamController<SyncAppliedChanges> m_changes;
};

} // namespace tovrin
