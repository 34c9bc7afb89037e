/*
 * Maps an export format to its identifier, file extension, display label and log text. The
 * switches have no default case, which lets a compiler warn when a new format is added without its
 * texts.
 */
#include "core/shared/logger/export/log_export_format.h"

namespace tovrin {

QString logExportFormatName(LogExportFormat format) {
    switch (format) {
    case LogExportFormat::jsonl:
        return QStringLiteral("jsonl");
    case LogExportFormat::markdown:
        return QStringLiteral("markdown");
    case LogExportFormat::log:
        return QStringLiteral("log");
    case LogExportFormat::csv:
        return QStringLiteral("csv");
    }
    // Reached only by a value outside the enumeration, such as a cast integer; plain log is the
    // common fallback of these functions.
    return QStringLiteral("log");
}

QString logExportFormatExtension(LogExportFormat format) {
    switch (format) {
    case LogExportFormat::jsonl:
        return QStringLiteral("jsonl");
    case LogExportFormat::markdown:
        // Markdown is the one format whose extension differs from its name, so the two functions
        // are not interchangeable.
        return QStringLiteral("md");
    case LogExportFormat::log:
        return QStringLiteral("log");
    case LogExportFormat::csv:
        return QStringLiteral("csv");
    }
    return QStringLiteral("log");
}

QString logExportFormatLabel(LogExportFormat format) {
    switch (format) {
    case LogExportFormat::jsonl:
        return QStringLiteral("JSON Lines");
    case LogExportFormat::markdown:
        return QStringLiteral("Markdown");
    case LogExportFormat::log:
        return QStringLiteral("Plain Text (.log)");
    case LogExportFormat::csv:
        return QStringLiteral("CSV");
    }
    return QStringLiteral("Plain Text (.log)");
}

QString logExportFormatEnumText(LogExportFormat format) {
    // Built on the name and not the extension: markdown gives "LogExportFormat.markdown".
    return QStringLiteral("LogExportFormat.") + logExportFormatName(format);
}

} // namespace tovrin
