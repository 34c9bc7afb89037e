/*
 * Maps log levels to names, short labels and priorities, and names back to levels. Names and
 * labels come from one table indexed by the level's enum value.
 */
#include "core/shared/logger/log_level.h"

#include <array>

namespace tovrin {

namespace {
struct LevelInfo {
    LogLevel level;
    const char* name;
    const char* label;
};
// Rows must follow the enum's order, or a level gets another's name.
constexpr std::array<LevelInfo, 6> kLevels = {{
    {LogLevel::verbose, "verbose", "V"},
    {LogLevel::debug, "debug", "D"},
    {LogLevel::info, "info", "I"},
    {LogLevel::warning, "warning", "W"},
    {LogLevel::error, "error", "E"},
    {LogLevel::none, "none", ""},
}};
} // namespace

QString logLevelName(LogLevel level) {
    return QString::fromLatin1(kLevels[static_cast<int>(level)].name);
}

QString logLevelLabel(LogLevel level) {
    return QString::fromLatin1(kLevels[static_cast<int>(level)].label);
}

// The priority is the same number that indexes the table, so reordering the enum changes both.
int logLevelPriority(LogLevel level) {
    return static_cast<int>(level);
}

std::optional<LogLevel> logLevelFromName(const QString& name) {
    for (const auto& info : kLevels) {
        if (name == QLatin1String(info.name)) {
            return info.level;
        }
    }
    return std::nullopt;
}

} // namespace tovrin
