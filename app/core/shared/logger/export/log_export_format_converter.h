#pragma once

#include "core/shared/logger/log_entry.h"

#include <QList>
#include <QString>

namespace tovrin {

// Turns log entries into the text of one export format. Times are written in local time.
class LogExportFormatConverter {
public:
    virtual ~LogExportFormatConverter() = default;

    // One compact JSON object per line.
    virtual QString toJsonl(const QList<LogEntry>& entries) const = 0;
    // A report with one table per tag (or category when untagged), in order of first appearance.
    virtual QString convertToMarkdown(const QList<LogEntry>& entries) const = 0;
    // One line per entry, followed by its stack trace when it has one.
    virtual QString convertToLog(const QList<LogEntry>& entries) const = 0;
    // "timestamp,level,tag,category,message" and one row per entry.
    virtual QString convertToCsv(const QList<LogEntry>& entries) const = 0;
};

} // namespace tovrin
