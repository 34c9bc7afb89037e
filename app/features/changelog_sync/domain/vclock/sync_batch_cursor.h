#pragma once

#include "core/domain/services/sync/sync_baseline_cursor.h"
#include "core/shared/changelog_replay/changelog_entry.h"

#include <QList>

#include <optional>

namespace tovrin {

// Where one outgoing stream of change records stands, page after page.
class SyncBatchCursor {
public:
    // Takes the page as fetched, before the vector-clock filter: records the peer already holds still
    // move the cursor past them, or the next page would fetch them again. An empty page changes nothing.
    void advance(const QList<ChangelogEntry>& page);

    // The keyset position reached, once a page has been taken.
    std::optional<SyncBaselineCursor> lastTimelineCursor() const;

    qint64 batchIndex = 0;
    qint64 sentSoFar = 0;
    std::optional<QString> lastOriginDeviceId;
    std::optional<qint64> lastLocalIndex;
    // The last record's timeline time: its received time, else its creation time.
    std::optional<DateTime> cursorCreatedAt;
};

} // namespace tovrin
