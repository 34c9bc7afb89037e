/*
 * Converts change records to the JSON maps carried in sync frames and back. toMap is a pure
 * conversion, while fromMap needs the clock to stamp the time of receipt and the log to report a
 * map it rejects. Any failed read or check inside fromMap throws and is caught there, so one bad
 * record in a list does not stop the others. The two function forms wrap the same conversions and
 * do not depend on the mapper's lifetime.
 */
#include "features/changelog_sync/data/mappers/sync_changelog_mapper.h"

#include "core/domain/services/runtime/clock.h"
#include "core/error/exceptions.h"
#include "core/shared/helper/json_parse_helper.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"

#include <stdexcept>

namespace tovrin {

namespace {

// A missing value becomes JSON null and an empty string stays "", so the two remain distinct on
// the wire.
Json syncMapperOptionalText(const std::optional<QString>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// The match is exact and case-sensitive: "delete" gives deletion, but "Delete" throws, and fromMap
// then rejects the whole record.
ChangelogActionType syncMapperActionType(const QString& text) {
    if (text == QLatin1String("add")) {
        return ChangelogActionType::add;
    }
    if (text == QLatin1String("update")) {
        return ChangelogActionType::update;
    }
    if (text == QLatin1String("delete")) {
        return ChangelogActionType::deletion;
    }
    // The text comes from the map, so only its first 64 characters go into the message.
    throw std::invalid_argument(QStringLiteral("Unknown action type: %1").arg(text.left(64)).toStdString());
}

} // namespace

// Neither pointer may be null: fromMap uses the clock for each good record and the log for each
// rejected one, without a check.
SyncChangelogMapper::SyncChangelogMapper(std::shared_ptr<Clock> clock, std::shared_ptr<CategorizedLogger> log)
    : m_clock(std::move(clock)), m_log(std::move(log)) {}

Json SyncChangelogMapper::toMap(const ChangelogEntry& entry) {
    Json map = Json::object();
    map["id"] = entry.id;
    map["project_id"] = entry.projectId;
    map["user_id"] = entry.userId;
    map["origin_device_id"] = entry.originDeviceId;
    // The words written here must be ones that syncMapperActionType accepts, or the receiver's
    // fromMap drops the record.
    map["action_type"] = changelogActionText(entry.actionType);
    map["object_type"] = entry.objectType;
    map["object_id"] = entry.objectId;
    map["local_index"] = entry.localIndex;
    map["field_name"] = entry.fieldName;
    map["before_value"] = syncMapperOptionalText(entry.beforeValue);
    map["after_value"] = syncMapperOptionalText(entry.afterValue);
    map["hash"] = entry.hash;
    // A stored record's received time reads back local: written in UTC all the same.
    map["created_at"] = entry.createdAt.toUtc().toIso8601String();
    map["received_at"] = entry.receivedAt ? Json(entry.receivedAt->toUtc().toIso8601String()) : Json(nullptr);
    return map;
}

std::optional<ChangelogEntry> SyncChangelogMapper::fromMap(const Json& map) const {
    try {
        ChangelogEntry entry;
        entry.id = requireString(map, QStringLiteral("id"));
        entry.projectId = requireString(map, QStringLiteral("project_id"));
        entry.userId = requireString(map, QStringLiteral("user_id"));
        entry.originDeviceId = requireString(map, QStringLiteral("origin_device_id"));
        // Only read here and converted after the date check, so a record with both a bad date and
        // an unknown action is reported for its date.
        const QString action = requireString(map, QStringLiteral("action_type"));
        entry.objectType = requireString(map, QStringLiteral("object_type"));
        entry.objectId = requireString(map, QStringLiteral("object_id"));
        entry.localIndex = requireInt(map, QStringLiteral("local_index"));
        entry.fieldName = requireString(map, QStringLiteral("field_name"));
        entry.beforeValue = optionalString(map, QStringLiteral("before_value"));
        entry.afterValue = optionalString(map, QStringLiteral("after_value"));
        entry.hash = requireString(map, QStringLiteral("hash"));
        const QString created = requireString(map, QStringLiteral("created_at"));
        const std::optional<DateTime> createdAt = DateTime::tryParse(created);
        if (!createdAt) {
            // Thrown to reach the FormatException branch below, which puts the message into the
            // warning itself.
            throw FormatException(QStringLiteral("Invalid date format: %1").arg(created.left(64)));
        }
        entry.createdAt = createdAt->toUtc();
        entry.actionType = syncMapperActionType(action);
        entry.receivedAt = m_clock->now();
        return entry;
    } catch (const FormatException& error) {
        m_log->w(QStringLiteral("Failed to parse changelog entry: %1").arg(QString::fromUtf8(error.what())),
                 Json{{"map", map}});
    } catch (const std::exception& error) {
        // An unknown action type ends here, since it is an std::invalid_argument; the error is
        // passed to the log as a separate argument.
        m_log->w(QStringLiteral("Failed to parse changelog entry"), Json{{"map", map}}, LogError(error));
    } catch (...) {
        // Catches what does not derive from std::exception, so that nothing at all leaves this
        // method.
        m_log->w(QStringLiteral("Failed to parse changelog entry"), Json{{"map", map}});
    }
    return std::nullopt;
}

std::function<Json(const ChangelogEntry&)> SyncChangelogMapper::toMapFunction() const {
    return [](const ChangelogEntry& entry) { return toMap(entry); };
}

std::function<std::optional<ChangelogEntry>(const Json&)> SyncChangelogMapper::fromMapFunction() const {
    // Captures the two shared pointers instead of this, so the function stays usable after the
    // mapper is destroyed. Each call builds a small mapper from them.
    return [clock = m_clock, log = m_log](const Json& map) { return SyncChangelogMapper(clock, log).fromMap(map); };
}

} // namespace tovrin
