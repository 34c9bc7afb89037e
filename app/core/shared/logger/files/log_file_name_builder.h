#pragma once

#include "core/shared/logger/files/log_file_context.h"
#include "core/util/date_time.h"

#include <QString>

namespace tovrin {

// Names session log files: "<version>_<build>-<device>-<platform>-YYYYMMDD_HHMMSS.log" in local time.
class LogFileNameBuilder {
public:
    // sequence 2, 3, … adds "_2", "_3", … before ".log", for a second file started within the same second.
    QString build(const LogFileContext& context, const DateTime& time, int sequence = 1) const;

    // Keeps A–Z, a–z, 0–9, ".", "_" and "-"; anything else becomes "_", runs of "_" become one, and
    // leading and trailing "_" go. An empty result is "unknown".
    static QString sanitize(const QString& part);
};

// A file of the log folder, joined with the platform's separator.
QString logFilePath(const QString& folder, const QString& fileName);

} // namespace tovrin
