/*
 * Works out what disappears together with an object, records it in replay_tombstones and deletes
 * the rows. collect follows the dependency table outward from one object and only reads; remove
 * takes a list of the same form, notes it and then deletes. Because collect finds dependants
 * through stored rows and noted relations, it has to run before the rows are removed. lookup reads
 * the notes back, together with stored delete records, to tell which ids are gone.
 */
#include "core/shared/changelog_replay/replay_tombstones.h"

#include "core/util/json.h"

#include <array>

namespace tovrin {

namespace {

struct TombstoneTable {
    const char* objectType;
    const char* table;
};

// These names are put into the SQL text by remove, as a table name cannot be a bound value, so
// they come from this constant list alone.
constexpr std::array<TombstoneTable, 14> kTables{{
    {"nodes", "nodes"},
    {"relations", "relations"},
    {"projects", "projects"},
    {"users", "users"},
    {"general_data", "general_datas"},
    {"maintenance_data", "maintenance_datas"},
    {"remark", "remarks"},
    {"media_data", "media_datas"},
    {"image", "images"},
    {"media_data_image", "media_data_images"},
    {"performance_parameter", "performance_parameters"},
    {"performance_value", "performance_values"},
    {"event", "events"},
    {"event_attachment", "event_attachments"},
}};

// A row of `table` whose `column` names a gone owner of `ownerType` goes too; `carry`, when set, is a
// column of that row naming a further object of `carryType` that goes with it (a child node under a
// relation, an image under its link to media data).
struct Dependency {
    const char* ownerType;
    const char* table;
    const char* column;
    // The type under which the dependent row itself is collected, as opposed to `carryType` for
    // the object it points to.
    const char* type;
    const char* carry;
    const char* carryType;
};

// Direction matters in the pairs that share a table. A relation found by source_id carries its
// target, the child; one found by target_id goes alone, so deleting a child never takes its
// parent. Likewise media data takes its images along, but an image takes only its links.
constexpr std::array<Dependency, 13> kDependencies{{
    {"nodes", "relations", "source_id", "relations", "target_id", "nodes"},
    {"nodes", "relations", "target_id", "relations", nullptr, nullptr},
    {"nodes", "general_datas", "node_id", "general_data", nullptr, nullptr},
    {"nodes", "maintenance_datas", "node_id", "maintenance_data", nullptr, nullptr},
    {"nodes", "remarks", "node_id", "remark", nullptr, nullptr},
    {"nodes", "media_datas", "node_id", "media_data", nullptr, nullptr},
    {"nodes", "performance_parameters", "node_id", "performance_parameter", nullptr, nullptr},
    {"nodes", "performance_values", "node_id", "performance_value", nullptr, nullptr},
    {"nodes", "events", "node_id", "event", nullptr, nullptr},
    {"performance_parameter", "performance_values", "parameter_id", "performance_value", nullptr, nullptr},
    {"event", "event_attachments", "event_id", "event_attachment", nullptr, nullptr},
    {"media_data", "media_data_images", "media_data_id", "media_data_image", "image_id", "image"},
    {"image", "media_data_images", "image_id", "media_data_image", nullptr, nullptr},
}};

// The ids as one JSON array text: one bound value however many ids there are.
QString idArray(const QStringList& ids) {
    // No ids give an empty array, for which json_each yields no rows, so the statements using it
    // then match nothing.
    Json array = Json::array();
    for (const QString& id : ids) {
        array.push_back(id);
    }
    return toJsonText(array);
}

QString idArray(const QSet<QString>& ids) {
    return idArray(QStringList(ids.begin(), ids.end()));
}

} // namespace

// Returns a pointer to a string literal, which stays valid for the whole run; the caller must
// check for null.
const char* ReplayTombstones::tableOf(const QString& objectType) {
    for (const TombstoneTable& entry : kTables) {
        if (objectType == QLatin1String(entry.objectType)) {
            return entry.table;
        }
    }
    return nullptr;
}

bool ReplayTombstones::ownsRows(const QString& objectType) {
    // Derived from the dependency table, so a new owner type there is recognised here without a
    // further change.
    for (const Dependency& dependency : kDependencies) {
        if (objectType == QLatin1String(dependency.ownerType)) {
            return true;
        }
    }
    return false;
}

ReplayTombstones::Known ReplayTombstones::lookup(const QString& projectId, const QSet<QString>& ids) {
    Known known;
    if (ids.isEmpty()) {
        return known;
    }
    const QString list = idArray(ids);
    // An id can come back from both halves, once as a delete record and once as a note; the sets
    // absorb the repeat, and `noted` tells the halves apart.
    const auto rows = m_database.customSelect(
        QStringLiteral("SELECT object_id, object_type, 0 AS noted FROM changelogs WHERE project_id = ? AND "
                       "action_type = 'delete' AND object_id IN (SELECT value FROM json_each(?)) UNION ALL "
                       "SELECT object_id, object_type, 1 AS noted FROM replay_tombstones WHERE project_id = ? AND "
                       "object_id IN (SELECT value FROM json_each(?))"),
        {projectId, list, projectId, list});
    for (const db::SqlRow& row : rows) {
        const QString id = row.value(QStringLiteral("object_id")).toText();
        known.gone.insert(id);
        // A deleted remark is only gone, since nothing hangs from a remark, while a deleted event
        // is a dead owner as well. A noted object counts as both whatever its type.
        if (row.value(QStringLiteral("noted")).toInteger() != 0 ||
            ownsRows(row.value(QStringLiteral("object_type")).toText())) {
            known.deadOwners.insert(id);
        }
    }
    return known;
}

// Walks breadth first, one round per level. If relation r links node A to B and B has remark m,
// the first round from A finds r and B, the second finds m and meets r again, and the third finds
// nothing, giving A, r, B, m.
QList<ReplayTombstones::Object> ReplayTombstones::collect(const Object& root) {
    QList<Object> found{root};
    // Keyed by type and id, this set also ends the walk when relations form a cycle, such as A to
    // B and back to A.
    QSet<QString> seen{root.type + QLatin1Char('/') + root.id};
    QHash<QString, QStringList> frontier{{root.type, {root.id}}};
    while (!frontier.isEmpty()) {
        QHash<QString, QStringList> next;
        auto reach = [&](const QString& type, const QString& id) {
            if (id.isEmpty() || seen.contains(type + QLatin1Char('/') + id)) {
                return;
            }
            seen.insert(type + QLatin1Char('/') + id);
            found << Object{type, id};
            next[type] << id;
        };
        for (const Dependency& dependency : kDependencies) {
            const QString ownerType = QString::fromLatin1(dependency.ownerType);
            const auto owners = frontier.constFind(ownerType);
            // At most one query runs per dependency in a round, covering all owners of that type,
            // rather than one per object.
            if (owners == frontier.constEnd()) {
                continue;
            }
            const QString carried =
                dependency.carry != nullptr
                    ? QStringLiteral(", ") + QString::fromLatin1(dependency.carry) + QStringLiteral(" AS carried")
                    : QString();
            // Only names from the constant table go into the text; the ids are bound. The alias
            // lets the loop below read target_id and image_id under one name.
            const auto rows = m_database.customSelect(
                QStringLiteral("SELECT id%1 FROM %2 WHERE %3 IN (SELECT value FROM json_each(?))")
                    .arg(carried, QString::fromLatin1(dependency.table), QString::fromLatin1(dependency.column)),
                {idArray(*owners)});
            for (const db::SqlRow& row : rows) {
                reach(QString::fromLatin1(dependency.type), row.value(QStringLiteral("id")).toText());
                if (dependency.carry != nullptr && !row.value(QStringLiteral("carried")).isNull()) {
                    reach(QString::fromLatin1(dependency.carryType), row.value(QStringLiteral("carried")).toText());
                }
            }
        }
        if (const auto nodes = frontier.constFind(QStringLiteral("nodes")); nodes != frontier.constEnd()) {
            // Relations that are gone still lead from a node to the child they hung under it.
            const auto links = m_database.customSelect(
                QStringLiteral("SELECT object_id, dependent_id FROM replay_tombstones WHERE owner_id IN (SELECT value "
                               "FROM json_each(?)) AND object_type = 'relations'"),
                {idArray(*nodes)});
            // A noted relation with no known child is still collected itself but leads no further.
            for (const db::SqlRow& row : links) {
                reach(QStringLiteral("relations"), row.value(QStringLiteral("object_id")).toText());
                if (!row.value(QStringLiteral("dependent_id")).isNull()) {
                    reach(QStringLiteral("nodes"), row.value(QStringLiteral("dependent_id")).toText());
                }
            }
        }
        // Only objects first reached in this round are expanded in the next, so the loop ends once
        // a round adds nothing new.
        frontier = std::move(next);
    }
    return found;
}

namespace {

// Grouping lets the callers issue one statement per type instead of one per object.
QHash<QString, QStringList> byType(const QList<ReplayTombstones::Object>& objects) {
    QHash<QString, QStringList> grouped;
    for (const ReplayTombstones::Object& object : objects) {
        grouped[object.type] << object.id;
    }
    return grouped;
}

} // namespace

void ReplayTombstones::note(const QString& projectId, const QList<Object>& objects) {
    const QHash<QString, QStringList> grouped = byType(objects);
    for (auto it = grouped.constBegin(); it != grouped.constEnd(); ++it) {
        // An existing note is left as it is, so the ends that noteRelation stored for a relation
        // are not lost when it is noted again here.
        m_database.customUpdate(QStringLiteral("INSERT OR IGNORE INTO replay_tombstones (project_id, object_id, "
                                               "object_type) SELECT ?, value, ? FROM json_each(?)"),
                                {projectId, it.key(), idArray(it.value())});
    }
}

void ReplayTombstones::noteRelation(const QString& projectId, const QString& relationId,
                                    const std::optional<QString>& sourceId, const std::optional<QString>& targetId) {
    // Unknown and empty ids are both bound as NULL, because COALESCE passes over NULL only; an
    // empty text would overwrite a known end.
    const auto value = [](const std::optional<QString>& id) {
        return id && !id->isEmpty() ? db::SqlValue(*id) : db::SqlValue();
    };
    // The ends may arrive in separate calls: noting source "n1" with no target, then target "n2"
    // with no source, leaves a row with both. A known end given later replaces the stored one.
    m_database.customUpdate(
        QStringLiteral("INSERT INTO replay_tombstones (project_id, object_id, object_type, owner_id, dependent_id) "
                       "VALUES (?, ?, 'relations', ?, ?) ON CONFLICT (project_id, object_id) DO UPDATE SET owner_id = "
                       "COALESCE(excluded.owner_id, owner_id), dependent_id = COALESCE(excluded.dependent_id, "
                       "dependent_id)"),
        {projectId, relationId, value(sourceId), value(targetId)});
}

void ReplayTombstones::remove(const QString& projectId, const QList<Object>& objects) {
    // Noting needs only the given list, so objects whose rows never existed here are recorded as
    // well.
    note(projectId, objects);
    const QHash<QString, QStringList> grouped = byType(objects);
    for (auto it = grouped.constBegin(); it != grouped.constEnd(); ++it) {
        const QString list = idArray(it.value());
        // A type without a table has been noted above and simply has no rows to delete.
        if (const char* table = tableOf(it.key())) {
            m_database.customUpdate(QStringLiteral("DELETE FROM %1 WHERE id IN (SELECT value FROM json_each(?))")
                                        .arg(QString::fromLatin1(table)),
                                    {list});
        }
    }
}

} // namespace tovrin
