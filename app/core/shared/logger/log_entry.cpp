/*
 * Converts a log entry to a JSON object and back. Writing emits a key for each field and uses null
 * for an absent one; reading goes through the typed helpers, which turn absent optional fields
 * into empty optionals. Levels and categories travel as names, not numbers, so stored lines do not
 * depend on enum order. Metrics and breadcrumbs convert themselves, and the two small templates
 * here add the handling of absent metrics.
 */
#include "core/shared/logger/log_entry.h"

#include "core/shared/helper/json_parse_helper.h"

namespace tovrin {

namespace {
// Writes an absent record as null so that its key still appears in the line.
template <typename Record>
Json record(const std::optional<Record>& value) {
    return value ? value->toJson() : Json(nullptr);
}

// Record::fromJson runs just when the key holds a map, so an entry without these metrics keeps an
// empty optional instead of a default-filled record.
template <typename Record>
std::optional<Record> readRecord(const Json& object, const QString& key) {
    const auto value = optionalMap(object, key);
    return value ? std::optional<Record>(Record::fromJson(*value)) : std::nullopt;
}

} // namespace

Json LogEntry::toJson() const {
    Json json = Json::object();
    json["id"] = id;
    json["timestamp"] = logTimestampText(timestamp);
    json["level"] = logLevelName(level);
    json["message"] = message;
    json["tag"] = jsonOrNull(tag);
    json["category"] = logCategoryName(category);
    json["exception"] = jsonOrNull(exception);
    json["stackTrace"] = jsonOrNull(stackTrace);
    json["fileName"] = jsonOrNull(fileName);
    json["lineNumber"] = lineNumber ? Json(*lineNumber) : Json(nullptr);
    json["data"] = data ? *data : Json(nullptr);
    json["sessionId"] = jsonOrNull(sessionId);
    // An empty list is written as [] and a missing one as null, so the two stay distinct.
    if (breadcrumbs) {
        Json list = Json::array();
        for (const Breadcrumb& crumb : *breadcrumbs) {
            list.push_back(crumb.toJson());
        }
        json["breadcrumbs"] = std::move(list);
    } else {
        json["breadcrumbs"] = nullptr;
    }
    json["networkMetrics"] = record(networkMetrics);
    json["userActionMetrics"] = record(userActionMetrics);
    json["databaseMetrics"] = record(databaseMetrics);
    json["connectionQualityMetrics"] = record(connectionQualityMetrics);
    return json;
}

// The timestamp is the one field that must be present. A missing id or message becomes an empty
// string, and a missing level or category keeps the default set in LogEntry.
LogEntry LogEntry::fromJson(const Json& object) {
    LogEntry entry;
    entry.id = optionalString(object, QStringLiteral("id")).value_or(QString());
    entry.timestamp = parseLogTimestamp(requireString(object, QStringLiteral("timestamp")));
    if (const auto level = optionalString(object, QStringLiteral("level"))) {
        // A level name that is not in the table falls back to debug instead of rejecting the
        // entry.
        entry.level = logLevelFromName(*level).value_or(LogLevel::debug);
    }
    entry.message = optionalString(object, QStringLiteral("message")).value_or(QString());
    entry.tag = optionalString(object, QStringLiteral("tag"));
    if (const auto category = optionalString(object, QStringLiteral("category"))) {
        entry.category = logCategoryFromName(*category).value_or(LogCategory::general);
    }
    entry.exception = optionalString(object, QStringLiteral("exception"));
    entry.stackTrace = optionalString(object, QStringLiteral("stackTrace"));
    entry.fileName = optionalString(object, QStringLiteral("fileName"));
    entry.lineNumber = optionalInt(object, QStringLiteral("lineNumber"));
    entry.data = optionalMap(object, QStringLiteral("data"));
    entry.sessionId = optionalString(object, QStringLiteral("sessionId"));
    if (const auto list = optionalList(object, QStringLiteral("breadcrumbs"))) {
        QList<Breadcrumb> crumbs;
        for (const Json& item : *list) {
            // Breadcrumb::fromJson is given objects only. One item of another kind, such as
            // [{...}, 5], throws and so rejects the entire entry.
            if (!item.is_object()) {
                throw FormatException(QStringLiteral("Field 'breadcrumbs' must hold objects"));
            }
            crumbs.append(Breadcrumb::fromJson(item));
        }
        entry.breadcrumbs = std::move(crumbs);
    }
    entry.networkMetrics = readRecord<NetworkMetrics>(object, QStringLiteral("networkMetrics"));
    entry.userActionMetrics = readRecord<UserActionMetrics>(object, QStringLiteral("userActionMetrics"));
    entry.databaseMetrics = readRecord<DatabaseMetrics>(object, QStringLiteral("databaseMetrics"));
    entry.connectionQualityMetrics =
        readRecord<ConnectionQualityMetrics>(object, QStringLiteral("connectionQualityMetrics"));
    return entry;
}

} // namespace tovrin
