#pragma once

#include "core/shared/logger/export/log_export_format_converter.h"

namespace tovrin {

class LogExportFormatConverterImpl final : public LogExportFormatConverter {
public:
    QString toJsonl(const QList<LogEntry>& entries) const override;
    QString convertToMarkdown(const QList<LogEntry>& entries) const override;
    QString convertToLog(const QList<LogEntry>& entries) const override;
    QString convertToCsv(const QList<LogEntry>& entries) const override;
};

// A CSV field as written: quoted, with inner quotes doubled, when it holds a comma, a double quote,
// a line feed or a carriage return; otherwise as it is.
QString csvField(const QString& value);

} // namespace tovrin
