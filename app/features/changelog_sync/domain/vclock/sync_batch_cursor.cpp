/*
 * Folds each fetched page into running totals plus its last record's key, from which the resume
 * position is rebuilt in UTC.
 */
#include "features/changelog_sync/domain/vclock/sync_batch_cursor.h"

namespace tovrin {

void SyncBatchCursor::advance(const QList<ChangelogEntry>& page) {
    if (page.isEmpty()) {
        return;
    }
    const ChangelogEntry& last = page.last();
    sentSoFar += page.size();
    lastOriginDeviceId = last.originDeviceId;
    lastLocalIndex = last.localIndex;
    // Pages must be in timeline order, since the last record alone sets the position.
    cursorCreatedAt = last.receivedAt.value_or(last.createdAt);
    ++batchIndex;
}

std::optional<SyncBaselineCursor> SyncBatchCursor::lastTimelineCursor() const {
    if (!cursorCreatedAt || !lastOriginDeviceId || !lastLocalIndex) {
        return std::nullopt;
    }
    return SyncBaselineCursor{cursorCreatedAt->toUtc(), *lastOriginDeviceId, *lastLocalIndex};
}

} // namespace tovrin
