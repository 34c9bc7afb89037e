#pragma once

#include "core/shared/logger/breadcrumb.h"
#include "core/shared/logger/log_category.h"
#include "core/shared/logger/log_level.h"
#include "core/shared/logger/log_metrics.h"
#include "core/util/date_time.h"
#include "core/util/json.h"

#include <QList>
#include <QString>

#include <optional>

namespace tovrin {

// One diagnostic record. Its JSON form is the line format of session log files and "jsonl" exports.
// Equality is over all seventeen fields.
struct LogEntry {
    QString id;
    DateTime timestamp = DateTime::fromMicrosecondsSinceEpoch(0, false);
    LogLevel level = LogLevel::debug;
    QString message;
    std::optional<QString> tag;
    LogCategory category = LogCategory::general;
    std::optional<QString> exception;  // the error's text form
    std::optional<QString> stackTrace; // the stack trace's text form
    std::optional<QString> fileName;
    std::optional<qint64> lineNumber;
    std::optional<Json> data;
    std::optional<QString> sessionId;
    std::optional<QList<Breadcrumb>> breadcrumbs;
    std::optional<NetworkMetrics> networkMetrics;
    std::optional<UserActionMetrics> userActionMetrics;
    std::optional<DatabaseMetrics> databaseMetrics;
    std::optional<ConnectionQualityMetrics> connectionQualityMetrics;

    // All seventeen keys, in field order; absent values as null.
    Json toJson() const;
    // Throws FormatException when "timestamp" is missing or unreadable, or any field has the wrong type.
    // An unknown level reads as debug, an unknown category as general.
    static LogEntry fromJson(const Json& object);

    bool operator==(const LogEntry&) const = default;
};

} // namespace tovrin
