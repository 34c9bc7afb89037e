/*
 * Converts change records between the stored row and the form replay works with, translating the
 * action between text and enum on the way.
 */
#include "core/shared/changelog_replay/changelog_entry.h"

#include "core/infrastructure/database/tables.h"

namespace tovrin {

ChangelogEntry ChangelogEntry::fromRow(const db::Changelog& row) {
    ChangelogEntry entry;
    entry.id = row.id;
    entry.projectId = row.projectId;
    entry.userId = row.userId;
    entry.originDeviceId = row.originDeviceId;
    entry.actionType = changelogActionFromString(row.actionType);
    entry.objectType = row.objectType;
    entry.objectId = row.objectId;
    entry.localIndex = row.localIndex;
    entry.fieldName = row.fieldName;
    entry.beforeValue = row.beforeValue;
    entry.afterValue = row.afterValue;
    entry.hash = row.hash;
    // Replay compares creation times across devices, so the value is brought to UTC here, as the
    // field promises.
    entry.createdAt = row.createdAt.toUtc();
    entry.receivedAt = row.receivedAt;
    return entry;
}

db::ChangelogsCompanion ChangelogEntry::toRow() const {
    db::ChangelogsCompanion record = db::ChangelogsCompanion::insert(
        id, projectId, userId, originDeviceId, changelogActionText(actionType), objectType, objectId, localIndex,
        fieldName, hash, createdAt, {.beforeValue = beforeValue, .afterValue = afterValue});
    // A record without a received time leaves this field of the companion as insert() set it.
    if (receivedAt) {
        record.receivedAt = receivedAt;
    }
    return record;
}

} // namespace tovrin
