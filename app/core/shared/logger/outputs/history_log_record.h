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

    bool operator==(const HistoryLogRecord&) const = default;
};

} // namespace tovrin
