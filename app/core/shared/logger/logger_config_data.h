#pragma once

#include "core/shared/logger/log_level.h"

#include <QString>

namespace tovrin {

// Line layouts of the logger configuration; compact is the only one.
enum class LogFormatType { compact };

// What the logger set-up is built with.
struct LoggerConfigData {
    LogLevel minimumLevel = LogLevel::debug;
    LogFormatType formatType = LogFormatType::compact;
    QString environment;
    QString locale;
    int breadcrumbCapacity = 30;

    // The configuration the application starts with.
    static LoggerConfigData dev() {
        return LoggerConfigData{LogLevel::debug, LogFormatType::compact, QStringLiteral("prod"), QStringLiteral("en"),
                                30};
    }
};

} // namespace tovrin
