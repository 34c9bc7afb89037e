/*
 * Picks one winning change per object and field, then reports each change of the batch that loses.
 * supersededUpdates first lets the batch's adds and updates compete among themselves in a hash of
 * stamps, then offerPersisted puts stored change records into the same hash, and a last pass
 * compares each change's id with the winner of its key. The stamp order does not depend on
 * arrival, so the batch and the query rows may come in any sequence.
 */
#include "core/shared/changelog_replay/lww_winner_lookup.h"

#include "core/shared/changelog_replay/handlers/base_table_handler.h"

#include <QSet>

#include <algorithm>

namespace tovrin {

namespace {

// Keeps the better of the held stamp and the new one. An equal stamp leaves the held one in place,
// so a batch change that is already stored does not displace itself.
void offer(QHash<QString, LwwStamp>& held, const QString& key, LwwStamp stamp) {
    const auto it = held.find(key);
    if (it == held.end()) {
        held.insert(key, std::move(stamp));
    } else if (stamp.isNewerThan(*it)) {
        *it = std::move(stamp);
    }
}

} // namespace

// Each test decides only when the two sides differ, and equal stamps give false both ways. Within
// one second, device "a1" beats "b2" whatever the local indexes; with the same device too, index 7
// beats 5.
bool LwwStamp::isNewerThan(const LwwStamp& other) const {
    if (aheadOfClock != other.aheadOfClock) {
        return !aheadOfClock;
    }
    if (seconds() != other.seconds()) {
        return seconds() > other.seconds();
    }
    if (originDeviceId != other.originDeviceId) {
        return originDeviceId < other.originDeviceId; // code-unit order: the smaller id wins the second
    }
    return localIndex > other.localIndex;
}

QString LwwWinnerLookup::fieldKey(const QString& objectId, const QString& fieldName) {
    // Normalising here lets an incoming entry and a stored record meet under one key even if they
    // spell the field differently.
    return objectId + QChar(u'\0') + BaseTableHandler::normalizeFieldName(fieldName);
}

QHash<QString, QString> LwwWinnerLookup::supersededUpdates(const QList<ChangelogEntry>& entries,
                                                           const std::optional<DateTime>& aheadBound,
                                                           const std::optional<QSet<QString>>& storedAddObjects) {
    // Points into `entries`, which outlives the call; `keys` below runs parallel to this list,
    // index by index.
    std::vector<const ChangelogEntry*> changes;
    changes.reserve(static_cast<std::size_t>(entries.size()));
    for (const ChangelogEntry& entry : entries) {
        if (entry.actionType != ChangelogActionType::deletion) {
            changes.push_back(&entry);
        }
    }
    if (changes.empty()) {
        return {};
    }
    QHash<QString, LwwStamp> held;
    held.reserve(static_cast<qsizetype>(changes.size()));
    std::vector<QString> keys;
    keys.reserve(changes.size());
    std::vector<const ChangelogEntry*> withHistory;
    for (const ChangelogEntry* entry : changes) {
        keys.push_back(fieldKey(entry->objectId, entry->fieldName));
        offer(held, keys.back(),
              LwwStamp{entry->id, entry->createdAt, entry->originDeviceId, entry->localIndex,
                       aheadBound && aheadBound->isBefore(entry->createdAt)});
        // Without `storedAddObjects`, adds are compared with stored records just as updates are.
        if (entry->actionType == ChangelogActionType::update || !storedAddObjects ||
            storedAddObjects->contains(entry->objectId)) {
            withHistory.push_back(entry);
        }
    }
    if (!withHistory.empty()) {
        offerPersisted(withHistory, held, aheadBound);
    }

    QHash<QString, QString> superseded;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const auto it = held.constFind(keys[i]);
        // For changes of one field at seconds 10, 12 and 11, the one at 12 is held, so the other
        // two map to its id and it gets no entry itself.
        if (it != held.constEnd() && it->changelogId != changes[i]->id) {
            superseded.insert(changes[i]->id, it->changelogId);
        }
    }
    return superseded;
}

// Needs a non-empty list, because the window starts from the first element.
void LwwWinnerLookup::offerPersisted(const std::vector<const ChangelogEntry*>& updates, QHash<QString, LwwStamp>& held,
                                     const std::optional<DateTime>& aheadBound) {
    // Stored records hold whole seconds: nothing before the second of the earliest change can win.
    qint64 windowSeconds = updates.front()->createdAt.toUtc().secondsSinceEpoch();
    QStringList projects;
    QHash<QString, QStringList> objectsByProject;
    QSet<QString> seenObjects;
    for (const ChangelogEntry* update : updates) {
        windowSeconds = std::min(windowSeconds, update->createdAt.toUtc().secondsSinceEpoch());
        // A single such change widens the window for the whole call, since all objects share one
        // lower bound.
        if (aheadBound && aheadBound->isBefore(update->createdAt)) {
            windowSeconds = 0; // a change dated too far ahead loses to older records as well
        }
        if (!objectsByProject.contains(update->projectId)) {
            projects << update->projectId;
        }
        // A set beside the lists keeps this linear for batches of many distinct objects.
        const QString key = update->projectId + QChar(u'\x1f') + update->objectId;
        if (!seenObjects.contains(key)) {
            seenObjects.insert(key);
            objectsByProject[update->projectId] << update->objectId;
        }
    }
    for (const QString& project : projects) {
        const QStringList& objects = objectsByProject.value(project);
        // Splits the ids so that the number of bound values stays bounded: 1000 objects make
        // queries of 400, 400 and 200 ids, each with the project and the window added.
        for (qsizetype start = 0; start < objects.size(); start += kChunkSize) {
            const QStringList chunk = objects.mid(start, kChunkSize);
            db::SqlParams params{project};
            QStringList marks;
            for (const QString& object : chunk) {
                params.push_back(object);
                marks << QStringLiteral("?");
            }
            // Bound last to match the placeholder order: project, object ids, window. The bound is
            // inclusive because a record of the same second can still win by device id or local
            // index.
            params.push_back(windowSeconds);
            const auto rows = m_database.customSelect(
                QStringLiteral("SELECT id, object_id, field_name, created_at, origin_device_id, local_index FROM "
                               "changelogs WHERE project_id = ? AND object_id IN (%1) AND action_type IN ('add', "
                               "'update') AND created_at >= ?")
                    .arg(marks.join(QStringLiteral(", "))),
                params);
            // Rows may bring in fields the batch does not touch; their keys are held but never
            // looked up afterwards.
            for (const db::SqlRow& row : rows) {
                const DateTime createdAt = row.value(QStringLiteral("created_at")).toTime();
                offer(held,
                      fieldKey(row.value(QStringLiteral("object_id")).toText(),
                               row.value(QStringLiteral("field_name")).toText()),
                      LwwStamp{row.value(QStringLiteral("id")).toText(), createdAt,
                               row.value(QStringLiteral("origin_device_id")).toText(),
                               row.value(QStringLiteral("local_index")).toInteger(),
                               aheadBound && aheadBound->isBefore(createdAt)});
            }
        }
    }
}

} // namespace tovrin
