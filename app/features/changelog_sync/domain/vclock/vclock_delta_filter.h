#pragma once

#include "core/shared/changelog_replay/changelog_entry.h"
#include "features/changelog_sync/domain/entities/sync_vclock.h"

#include <QList>

#include <optional>

namespace tovrin {

// Drops from an outgoing page the records the peer already holds by its vector clock.
class VclockDeltaFilter {
public:
    // Keeps a record when the peer's index for its origin is below the record's local index; an origin the
    // peer does not list counts as -1, so even index 0 is sent. Without a clock (or an empty one) nothing
    // is dropped. Order is kept.
    static QList<ChangelogEntry> filter(const QList<ChangelogEntry>& entries, const std::optional<SyncVclock>& peer);
};

} // namespace tovrin
