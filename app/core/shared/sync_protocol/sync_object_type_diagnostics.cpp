/*
 * Tallies change records by object type and condenses a batch of ids into one short text. The
 * countFrom functions pass each type through countObjectType, which drops empty ones. The JSON
 * readers turn a missing or non-text field into an empty string, so the same filters drop it. The
 * entry and map id functions leave filtering and formatting to correlationIdFromIds.
 */
#include "core/shared/sync_protocol/sync_object_type_diagnostics.h"

#include "core/util/json.h"

namespace tovrin {

namespace {

void countObjectType(SyncObjectTypeDiagnostics::Counts& counts, const QString& type) {
    if (!type.isEmpty()) {
        ++counts[type];
    }
}

std::optional<QString> diagnosticsText(const Json& map, const char* key) {
    if (!map.is_object()) {
        return std::nullopt;
    }
    const auto found = map.find(key);
    // The type check must come before get_ref, which throws when the value is not a string.
    if (found == map.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get_ref<const std::string&>());
}

} // namespace

SyncObjectTypeDiagnostics::Counts SyncObjectTypeDiagnostics::countFromEntries(const QList<ChangelogEntry>& entries) {
    Counts counts;
    for (const ChangelogEntry& entry : entries) {
        countObjectType(counts, entry.objectType);
    }
    return counts;
}

SyncObjectTypeDiagnostics::Counts SyncObjectTypeDiagnostics::countFromMaps(const QList<Json>& maps) {
    Counts counts;
    for (const Json& map : maps) {
        countObjectType(counts, diagnosticsText(map, "object_type").value_or(QString()));
    }
    return counts;
}

SyncObjectTypeDiagnostics::Counts SyncObjectTypeDiagnostics::countFromIds(const QStringList& ids,
                                                                          const std::map<QString, QString>& typeById) {
    Counts counts;
    for (const QString& id : ids) {
        // An id listed twice counts twice.
        if (const auto found = typeById.find(id); found != typeById.end()) {
            countObjectType(counts, found->second);
        }
    }
    return counts;
}

SyncObjectTypeDiagnostics::Counts SyncObjectTypeDiagnostics::merge(const QList<Counts>& counts) {
    Counts merged;
    for (const Counts& one : counts) {
        for (const auto& [type, count] : one) {
            // A type seen for the first time starts at 0, so {a: 2} and {a: 1, b: 4} merge to {a:
            // 3, b: 4}.
            merged[type] += count;
        }
    }
    return merged;
}

Json SyncObjectTypeDiagnostics::toJson(const Counts& counts) {
    // Starting from an object makes empty counts come out as {} rather than null.
    Json object = Json::object();
    for (const auto& [type, count] : counts) {
        object[type.toStdString()] = count;
    }
    return object;
}

std::optional<QString> SyncObjectTypeDiagnostics::correlationIdFromEntries(const QList<ChangelogEntry>& entries) {
    QStringList ids;
    for (const ChangelogEntry& entry : entries) {
        ids << entry.id;
    }
    return correlationIdFromIds(ids);
}

std::optional<QString> SyncObjectTypeDiagnostics::correlationIdFromMaps(const QList<Json>& maps) {
    QStringList ids;
    for (const Json& map : maps) {
        ids << diagnosticsText(map, "id").value_or(QString());
    }
    return correlationIdFromIds(ids);
}

std::optional<QString> SyncObjectTypeDiagnostics::correlationIdFromIds(const QStringList& ids) {
    QStringList present;
    for (const QString& id : ids) {
        if (!id.isEmpty()) {
            present << id;
        }
    }
    if (present.isEmpty()) {
        return std::nullopt;
    }
    // Ids "a", "", "b" give "c2:a:b", and a lone "a" gives "c1:a:a". Both ids go into one arg
    // call, so a "%3" inside the first is not replaced by the last.
    return QStringLiteral("c%1:%2:%3").arg(present.size()).arg(present.first(), present.last());
}

} // namespace tovrin
