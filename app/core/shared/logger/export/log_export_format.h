#pragma once

#include <QList>
#include <QString>

namespace tovrin {

// The file formats the diagnostic logs can be exported in, in the order the export options show them.
enum class LogExportFormat { jsonl, markdown, log, csv };

inline const QList<LogExportFormat> kLogExportFormats = {LogExportFormat::jsonl, LogExportFormat::markdown,
                                                         LogExportFormat::log, LogExportFormat::csv};

QString logExportFormatName(LogExportFormat format);      // "csv"
QString logExportFormatExtension(LogExportFormat format); // "md"
QString logExportFormatLabel(LogExportFormat format);     // "Plain Text (.log)"
// The enumeration text used in log lines: "LogExportFormat.csv".
QString logExportFormatEnumText(LogExportFormat format);

} // namespace tovrin
