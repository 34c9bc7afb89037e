#pragma once

#include "core/shared/logger/log_category.h"
#include "core/shared/logger/log_level.h"
#include "core/util/date_time.h"
#include "core/util/json.h"

#include <QString>

#include <optional>

namespace tovrin {

// The levels of the in-app log history.
enum class HistoryLevel { verbose, debug, info, warning, error };

// One item of the in-app log history (what the live log viewer lists). Its key, under which the viewer
// groups and colours records, is the category's display name.
struct HistoryLogRecord {
    QString message; // prefixed with "[<tag>] " by the caller when the entry has a tag
    LogLevel logLevel = LogLevel::debug;
    LogCategory category = LogCategory::general;
    std::optional<QString> error;
    std::optional<Json> data;
    HistoryLevel level = HistoryLevel::debug;
    std::optional<QString> stackTrace;
    std::optional<QString> tag;
    DateTime time = DateTime::fromMicrosecondsSinceEpoch(0, false);

    QString key() const { return logCategoryDisplayName(category); }

    // "HH:mm:ss.SSS" of the time, in its own zone.
    QString formattedTime() const;
    // The history level's name in upper case ("WARNING").
    QString levelLabel() const;
    // The record as one text (searched and copied by the viewer): the heading line, then one indented line
    // per data item, the exception and a non-empty stack trace.
    QString toText() const;

    // The history level follows from the entry's level, so it takes no part.
    bool operator==(const HistoryLogRecord& other) const {
        return message == other.message && category == other.category && logLevel == other.logLevel &&
               tag == other.tag && data == other.data && error == other.error && stackTrace == other.stackTrace &&
               time == other.time;
    }
};

} // namespace tovrin
