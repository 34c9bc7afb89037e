#pragma once

#include "core/util/date_time.h"
#include "core/util/json.h"

#include <QString>

#include <optional>

namespace tovrin {

// One recent event, kept so that a later warning or error shows what led to it.
struct Breadcrumb {
    DateTime timestamp;
    QString type;
    QString message;
    std::optional<QString> tag;
    std::optional<Json> data;

    // "timestamp", "type", "message", then "tag" and "data" only when present.
    Json toJson() const;
    // Throws FormatException when a required text is missing or a field has the wrong type.
    static Breadcrumb fromJson(const Json& object);

    bool operator==(const Breadcrumb&) const = default;
};

// The time form of log records: ISO-8601, milliseconds always, microseconds only when non-zero,
// "Z" only for a UTC time.
QString logTimestampText(const DateTime& time);
DateTime parseLogTimestamp(const QString& text);

} // namespace tovrin
