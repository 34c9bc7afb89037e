#pragma once

#include <QString>

namespace tovrin {

// What a session log file name is made of.
struct LogFileContext {
    QString appVersion; // the version, "+", the build number
    QString device;     // the computer name
    QString platform;   // "linux", "windows"

    bool operator==(const LogFileContext&) const = default;
};

} // namespace tovrin
