/*
 * Writes the session's details in the syntax of each export format, to be placed directly before
 * the converted entries. logExportSessionHeader picks the writer for a format, and small helpers
 * keep the app and platform wording the same in Markdown and CSV. Each block ends with a line
 * feed, so the first entry or column row starts on its own line. Only the JSON form escapes
 * values; the others insert them as they are.
 */
#include "core/shared/logger/export/log_export_session_header.h"

#include "core/util/json.h"

namespace tovrin {

namespace {

QString appLine(const LogSessionContext& context) {
    // Name, version 1.2.0 and build 45 read "Name 1.2.0 (45)".
    return context.appName + QLatin1Char(' ') + context.appVersion + QStringLiteral(" (") + context.buildNumber +
           QLatin1Char(')');
}

QString platformLine(const LogSessionContext& context) {
    return context.platform + QLatin1Char(' ') + context.osVersion;
}

} // namespace

QString jsonlSessionHeader(const LogSessionContext& context) {
    const Json map = context.toMap();
    Json line = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it) {
        const Json& value = it.value();
        if (value.is_string()) {
            // Strings are copied directly, since toJsonText would wrap them in a second pair of
            // quotes. A null becomes empty text, and other values become their JSON text, so 5
            // turns into "5".
            line[it.key()] = value;
        } else if (value.is_null()) {
            line[it.key()] = "";
        } else {
            line[it.key()] = toJsonText(value);
        }
    }
    // Set after the loop, so it replaces a "type" the map might bring. Readers can use it to tell
    // this line from the log entries below.
    line["type"] = "session_metadata";
    return toJsonText(line) + QLatin1Char('\n');
}

QString markdownSessionHeader(const LogSessionContext& context) {
    QString text;
    text += QStringLiteral("## Session Info\n");
    text += QLatin1Char('\n');
    text += QStringLiteral("| Field | Value |\n");
    text += QStringLiteral("|-------|-------|\n");
    text += QStringLiteral("| Session | `") + context.sessionId + QStringLiteral("` |\n");
    text += QStringLiteral("| Started | ") + sessionTimeText(context.startedAt) + QStringLiteral(" |\n");
    text += QStringLiteral("| App | ") + appLine(context) + QStringLiteral(" |\n");
    text += QStringLiteral("| Environment | ") + context.envFlavor + QStringLiteral(" |\n");
    text += QStringLiteral("| Platform | ") + platformLine(context) + QStringLiteral(" |\n");
    text += QStringLiteral("| Device | ") + context.deviceModel + QStringLiteral(" |\n");
    text += QStringLiteral("| Locale | ") + context.locale + QStringLiteral(" |\n");
    text += QStringLiteral("| Timezone | ") + context.timezone + QStringLiteral(" |\n");
    // An empty line closes the table before the rule, and another keeps the rule apart from the
    // report that follows.
    text += QLatin1Char('\n');
    text += QStringLiteral("---\n");
    text += QLatin1Char('\n');
    return text;
}

QString logSessionHeader(const LogSessionContext& context) {
    return context.toReportString() + QLatin1Char('\n');
}

QString csvSessionHeader(const LogSessionContext& context) {
    QString text;
    // CSV has no standard comment syntax, so a program reading the export has to skip these lines
    // before the column row.
    text += QStringLiteral("# Session: ") + context.sessionId + QLatin1Char('\n');
    text += QStringLiteral("# App: ") + appLine(context) + QLatin1Char('\n');
    text += QStringLiteral("# Device: ") + context.deviceModel + QLatin1Char('\n');
    text += QStringLiteral("# Platform: ") + platformLine(context) + QLatin1Char('\n');
    text += QStringLiteral("# Locale: ") + context.locale + QStringLiteral(" | Timezone: ") + context.timezone +
            QLatin1Char('\n');
    return text;
}

// Serves the exports with a chosen format. The export of the current session writes the context's
// report itself, ahead of the copied file.
QString logExportSessionHeader(LogExportFormat format, const LogSessionContext& context) {
    switch (format) {
    case LogExportFormat::jsonl:
        return jsonlSessionHeader(context);
    case LogExportFormat::markdown:
        return markdownSessionHeader(context);
    case LogExportFormat::log:
        return logSessionHeader(context);
    case LogExportFormat::csv:
        return csvSessionHeader(context);
    }
    // A value outside the enumeration gets the plain text header, matching the plain text fallback
    // of the conversion.
    return logSessionHeader(context);
}

} // namespace tovrin
