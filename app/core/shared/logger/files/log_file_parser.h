#pragma once

#include "core/shared/logger/log_entry.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// Reads a session log file back into entries.
class LogFileParser {
public:
    virtual ~LogFileParser() = default;

    // Empty for a missing file; throws when the file cannot be read as UTF-8 text.
    virtual QCoro::Task<QList<LogEntry>> parseFile(QString path) = 0;
};

} // namespace tovrin
