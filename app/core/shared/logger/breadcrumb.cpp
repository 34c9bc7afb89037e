/*
 * Turns a breadcrumb into a JSON object with its time as text, and reads one back from the same
 * keys through the strict field readers.
 */
#include "core/shared/logger/breadcrumb.h"

#include "core/shared/helper/json_parse_helper.h"

namespace tovrin {

QString logTimestampText(const DateTime& time) {
    return time.toIso8601String();
}

DateTime parseLogTimestamp(const QString& text) {
    return DateTime::parse(text);
}

Json Breadcrumb::toJson() const {
    Json json = Json::object();
    json["timestamp"] = logTimestampText(timestamp);
    json["type"] = type;
    json["message"] = message;
    if (tag) {
        json["tag"] = *tag;
    }
    // An unset field is left out, not written as null; fromJson() reads both as unset.
    if (data) {
        json["data"] = *data;
    }
    return json;
}

Breadcrumb Breadcrumb::fromJson(const Json& object) {
    Breadcrumb crumb;
    crumb.timestamp = parseLogTimestamp(requireString(object, QStringLiteral("timestamp")));
    crumb.type = requireString(object, QStringLiteral("type"));
    crumb.message = requireString(object, QStringLiteral("message"));
    crumb.tag = optionalString(object, QStringLiteral("tag"));
    // Data that is present must be an object: an array or a plain value throws.
    crumb.data = optionalMap(object, QStringLiteral("data"));
    return crumb;
}

} // namespace tovrin
