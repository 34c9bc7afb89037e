#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// Severity, in increasing order; readers compare positions.
enum class LogLevel { verbose, debug, info, warning, error, none };

QString logLevelName(LogLevel level);  // "warning"
QString logLevelLabel(LogLevel level); // "W"; "" for none
int logLevelPriority(LogLevel level);  // 0 … 5
std::optional<LogLevel> logLevelFromName(const QString& name);

} // namespace tovrin
