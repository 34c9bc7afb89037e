#pragma once

#include "core/util/stream.h"

#include <QString>

namespace tovrin {

// One finished sync of a project: how many change records it applied on this device.
struct SyncAppliedChanges {
    QString projectId;
    int count = 0;

    bool operator==(const SyncAppliedChanges&) const = default;
};

// Tells screens that show stored data when a sync has changed it underneath them, without their
// depending on the sync sessions. Every finished sync is reported, also one that applied nothing.
class SyncAppliedChangesSource {
public:
    virtual ~SyncAppliedChangesSource() = default;

    virtual Stream<SyncAppliedChanges> appliedChanges() const = 0;
};

} // namespace tovrin
