/*
 * Renders one list of log entries as JSON Lines, Markdown, plain text or CSV. Entries are taken in
 * the order given and are not sorted here, so the caller has to put them in time order first. JSON
 * Lines relies on the entry's own JSON form, while the other three pick fields and apply the
 * quoting their syntax needs. The methods keep no state between calls, and the small helpers hold
 * the rules they share for times, tags and data.
 */
#include "core/shared/logger/export/log_export_format_converter_impl.h"

#include "core/shared/logger/log_data_text.h"
#include "core/util/number_format.h"

#include <QHash>
#include <QStringList>

namespace tovrin {

namespace {

// Used by the plain text and CSV forms, which need the full date on each line; the Markdown tables
// show only the time of day.
QString entryTime(const LogEntry& entry) {
    return entry.timestamp.toLocal().toIso8601String();
}

QString timeOfDay(const DateTime& time) {
    const DateTime local = time.toLocal();
    return twoDigits(local.hour()) + QLatin1Char(':') + twoDigits(local.minute()) + QLatin1Char(':') +
           twoDigits(local.second());
}

QString dateAndTime(const DateTime& time) {
    const DateTime local = time.toLocal();
    // The first arg() pads the year to four digits and fills %1, leaving %2 and %3 for the second.
    // Year 2024, month 3, day 5 gives "2024-03-05 ", whose trailing space parts it from the time.
    return QStringLiteral("%1-%2-%3 ")
               .arg(local.year(), 4, 10, QLatin1Char('0'))
               .arg(twoDigits(local.month()), twoDigits(local.day())) +
           timeOfDay(local);
}

bool hasTag(const LogEntry& entry) {
    // A tag that is present but empty counts as none, so Markdown groups such an entry by category
    // and the plain text leaves out the "tag:" part.
    return entry.tag.has_value() && !entry.tag->isEmpty();
}

bool hasData(const LogEntry& entry) {
    if (!entry.data.has_value() || entry.data->is_null()) {
        return false;
    }
    // Only empty containers count as no data. A bare 0, false or empty string is still a value and
    // is written.
    return !((entry.data->is_object() || entry.data->is_array()) && entry.data->empty());
}

// A message that stays on one table row and does not open a new cell.
QString markdownCell(QString text) {
    // An unescaped bar would start a new cell. Carriage returns vanish and line feeds become
    // spaces, so "a\r\nb" turns into "a b" with one space.
    text.replace(QLatin1Char('|'), QStringLiteral("\\|"));
    text.remove(QLatin1Char('\r'));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

} // namespace

QString csvField(const QString& value) {
    const bool needsQuotes = value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"')) ||
                             value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'));
    if (!needsQuotes) {
        return value;
    }
    QString escaped = value;
    // Inner quotes are doubled before the outer pair is added, or the outer pair would be doubled
    // too. The value say "hi" becomes "say ""hi""".
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString LogExportFormatConverterImpl::toJsonl(const QList<LogEntry>& entries) const {
    QString text;
    for (const LogEntry& entry : entries) {
        text += toJsonText(entry.toJson());
        // The last line is ended as well, and an empty list gives an empty string.
        text += QLatin1Char('\n');
    }
    return text;
}

QString LogExportFormatConverterImpl::convertToMarkdown(const QList<LogEntry>& entries) const {
    if (entries.isEmpty()) {
        // This return also protects first() and last() below, which require a list that is not
        // empty.
        return QStringLiteral("# No logs to export\n");
    }
    QString text;
    text += QStringLiteral("# Diagnostic Logs Export\n");
    // The period is read from the ends of the list, not searched for, so it is right only when the
    // entries are in time order.
    text += QStringLiteral("**Period:** ") + dateAndTime(entries.first().timestamp) + QStringLiteral(" → ") +
            dateAndTime(entries.last().timestamp) + QLatin1Char('\n');
    text += QStringLiteral("**Entries:** ") + QString::number(entries.size()) + QLatin1Char('\n');
    text += QLatin1Char('\n');

    // Groups keep the order in which their first entry appears.
    QStringList order;
    // The hash has no dependable order, hence the separate key list. It stores pointers into
    // entries, which stay valid because the list is not changed here. A tag equal to a category
    // name shares that category's group.
    QHash<QString, QList<const LogEntry*>> groups;
    for (const LogEntry& entry : entries) {
        const QString key = hasTag(entry) ? *entry.tag : logCategoryName(entry.category);
        if (!groups.contains(key)) {
            order << key;
        }
        groups[key].append(&entry);
    }
    for (const QString& key : order) {
        text += QStringLiteral("## ") + key + QLatin1Char('\n');
        text += QLatin1Char('\n');
        text += QStringLiteral("| Timestamp | Level | Message |\n");
        text += QStringLiteral("|-----------|-------|---------|\n");
        for (const LogEntry* entry : groups.value(key)) {
            text += QStringLiteral("| ") + timeOfDay(entry->timestamp) + QStringLiteral(" | ") +
                    logLevelName(entry->level).toUpper() + QStringLiteral(" | ") + markdownCell(entry->message) +
                    QStringLiteral(" |\n");
        }
        text += QLatin1Char('\n');
    }
    return text;
}

QString LogExportFormatConverterImpl::convertToLog(const QList<LogEntry>& entries) const {
    QString text;
    for (const LogEntry& entry : entries) {
        QString label = logLevelLabel(entry.level);
        // A level without a label falls back to its upper-case name, so the brackets are never
        // left empty for lack of a label.
        if (label.isEmpty()) {
            label = logLevelName(entry.level).toUpper();
        }
        text += entryTime(entry) + QStringLiteral(" [") + label + QStringLiteral("] [") +
                logCategoryName(entry.category) + QLatin1Char(']');
        // From here the optional parts follow in a fixed order: tag, message, data, exception.
        // Each brings its own separator, so a missing one leaves no gap.
        if (hasTag(entry)) {
            text += QLatin1Char(' ') + *entry.tag + QLatin1Char(':');
        }
        text += QLatin1Char(' ') + entry.message;
        if (hasData(entry)) {
            text += QStringLiteral(" | data=") + logDataText(*entry.data);
        }
        if (entry.exception.has_value()) {
            text += QStringLiteral(" | ex=") + *entry.exception;
        }
        text += QLatin1Char('\n');
        if (entry.stackTrace.has_value()) {
            // The trace starts on a line of its own, so one entry can span several lines of the
            // result.
            text += *entry.stackTrace + QLatin1Char('\n');
        }
    }
    return text;
}

QString LogExportFormatConverterImpl::convertToCsv(const QList<LogEntry>& entries) const {
    QString text = QStringLiteral("timestamp,level,tag,category,message\n");
    for (const LogEntry& entry : entries) {
        // Only the tag and the message, which are free text, go through csvField. A missing tag
        // becomes an empty field, which keeps five columns in the row.
        text += entryTime(entry) + QLatin1Char(',') + logLevelName(entry.level) + QLatin1Char(',') +
                csvField(entry.tag.value_or(QString())) + QLatin1Char(',') + logCategoryName(entry.category) +
                QLatin1Char(',') + csvField(entry.message) + QLatin1Char('\n');
    }
    return text;
}

} // namespace tovrin
