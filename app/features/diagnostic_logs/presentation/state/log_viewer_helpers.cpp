/*
 * Turns log records into what the viewer shows: the records that pass the filters, counted chips,
 * colours, and short texts for times, values and sizes. Level filters and level chips both use
 * historyLevelName, and category filters and chips both use key(), so a chip's label can be passed
 * back as a filter value.
 */
#include "features/diagnostic_logs/presentation/state/log_viewer_helpers.h"

#include "core/shared/logger/log_data_text.h"

#include <QHashFunctions>

namespace tovrin {

namespace {

QString logViewerTwoDigits(int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// Searches the chips in turn and replaces a match in place, so a chip keeps its position and the
// colour it got first. Records error, info, error give error 2, info 1.
void logViewerCount(ChipMap& map, const QString& key, std::optional<QColor> color) {
    for (ChipEntry& entry : map) {
        if (entry.label == key) {
            entry = entry.copyWithIncrementedCount();
            return;
        }
    }
    map.append(ChipEntry{key, 1, std::move(color)});
}

} // namespace

QString historyLevelName(const HistoryLogRecord& record) {
    return record.levelLabel().toLower();
}

// Hashes the record's content with its time in microseconds, so the same message logged at two
// moments normally gets two identities. The tag's presence is hashed beside its text to tell a
// missing tag from an empty one; a missing error or stack trace counts as empty.
size_t logRecordIdentity(const HistoryLogRecord& record) {
    const QString data = record.data ? QString::fromStdString(record.data->dump()) : QString();
    return qHashMulti(0, record.message, static_cast<int>(record.category), static_cast<int>(record.logLevel),
                      record.tag.value_or(QString()), record.tag.has_value(), data, record.error.value_or(QString()),
                      record.stackTrace.value_or(QString()), record.time.microsecondsSinceEpoch());
}

bool logRecordPasses(const HistoryLogRecord& record, const QString& loweredQuery, const QSet<QString>& categories,
                     const QSet<QString>& levels, const QString* loweredText) {
    if (!categories.isEmpty() && !categories.contains(record.key())) {
        return false;
    }
    if (!levels.isEmpty() && !levels.contains(historyLevelName(record))) {
        return false;
    }
    // The text search comes last because it may have to build and lower-case the record's whole
    // text. The match itself is case-sensitive, so the caller must have lower-cased the query.
    if (loweredQuery.isEmpty()) {
        return true;
    }
    if (loweredText != nullptr) {
        return loweredText->contains(loweredQuery);
    }
    return record.toText().toLower().contains(loweredQuery);
}

QList<HistoryLogRecord> filterLogs(const QList<HistoryLogRecord>& records, const QString& query,
                                   const QSet<QString>& categories, const QSet<QString>& levels) {
    const QString lowered = query.toLower();
    QList<HistoryLogRecord> passing;
    for (const HistoryLogRecord& record : records) {
        if (logRecordPasses(record, lowered, categories, levels)) {
            passing.append(record);
        }
    }
    return passing;
}

void countLevelChip(ChipMap& map, const HistoryLogRecord& record, const LogHistoryViewTheme& theme) {
    static const QStringList kColoured{QStringLiteral("error"), QStringLiteral("warning"), QStringLiteral("info"),
                                       QStringLiteral("debug"), QStringLiteral("verbose")};
    const QString key = historyLevelName(record);
    std::optional<QColor> color;
    // A level outside the list is still counted, but its chip gets no colour.
    if (kColoured.contains(key)) {
        color = theme.colorFor(key);
    }
    logViewerCount(map, key, color);
}

void countCategoryChip(ChipMap& map, const HistoryLogRecord& record, const LogHistoryViewTheme& theme) {
    logViewerCount(map, record.key(), theme.colorFor(record.key()));
}

ChipMap buildLevelMap(const QList<HistoryLogRecord>& records, const LogHistoryViewTheme& theme) {
    ChipMap map;
    for (const HistoryLogRecord& record : records) {
        countLevelChip(map, record, theme);
    }
    return map;
}

ChipMap buildCategoryMap(const QList<HistoryLogRecord>& records, const LogHistoryViewTheme& theme) {
    ChipMap map;
    for (const HistoryLogRecord& record : records) {
        countCategoryChip(map, record, theme);
    }
    return map;
}

QString shortLogTime(const DateTime& time) {
    return logViewerTwoDigits(time.hour()) + u':' + logViewerTwoDigits(time.minute()) + u':' +
           logViewerTwoDigits(time.second());
}

QColor logLevelColor(const HistoryLogRecord& record, const LogHistoryViewTheme& theme) {
    const QString name = historyLevelName(record);
    if (name == u"error" || name == u"warning" || name == u"info") {
        return theme.colorFor(name);
    }
    return theme.colorFor(QStringLiteral("debug"));
}

bool isMonospaceKey(const QString& key) {
    return key == u"sql" || key == u"query" || key == u"stackTrace";
}

// Only the keys duration_ms and latencyMs get a unit; other values come back as plain text. 2500
// gives "2.5s", 1000 gives "1.0s" and 999.5 gives "999.5ms".
QString formatLogValue(const QString& key, const std::optional<Json>& value) {
    if (!value || value->is_null()) {
        return QStringLiteral("null");
    }
    const QString text = logDataText(*value);
    if (key != u"duration_ms" && key != u"latencyMs") {
        return text;
    }
    std::optional<double> number;
    if (value->is_number()) {
        number = value->get<double>();
    } else {
        // A duration that isn't stored as a number counts too, if its whole text parses once
        // trimmed; otherwise the text is shown as it stands.
        bool ok = false;
        const double parsed = text.trimmed().toDouble(&ok);
        if (ok) {
            number = parsed;
        }
    }
    if (!number) {
        return text;
    }
    if (*number >= 1000) {
        return QString::number(*number / 1000.0, 'f', 1) + u's';
    }
    // Whole numbers are printed as integers even when stored as floating point, so 250.0 reads
    // "250ms".
    const bool whole = value->is_number_integer() || *number == static_cast<double>(static_cast<qint64>(*number));
    return (whole ? QString::number(static_cast<qint64>(*number)) : QString::number(*number)) + QStringLiteral("ms");
}

// Milliseconds are padded to three digits, since 42 written as ".42" would read as 420.
QString fullLogTimestamp(const DateTime& time) {
    return QString::number(time.year()) + u'-' + logViewerTwoDigits(time.month()) + u'-' +
           logViewerTwoDigits(time.day()) + u' ' + shortLogTime(time) + u'.' +
           QStringLiteral("%1").arg(time.millisecond(), 3, 10, QLatin1Char('0'));
}

// The counts are totals, so the larger unit is taken off for the remainder: 307 seconds hold 5
// minutes, and 307 - 300 leaves "5m 7s". From one hour on the seconds are dropped, and hours run
// past 24: 90000 seconds give "25h 0m".
QString formatLogUptime(std::chrono::milliseconds elapsed) {
    const qint64 s = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    const qint64 m = s / 60;
    const qint64 h = m / 60;
    if (h < 1 && m < 1) {
        return QString::number(s) + u's';
    }
    if (h < 1) {
        return QString::number(m) + QStringLiteral("m ") + QString::number(s - 60 * m) + u's';
    }
    return QString::number(h) + QStringLiteral("h ") + QString::number(m - 60 * h) + u'm';
}

// The unit is chosen from the bytes before rounding, so 1048575 reads "1024.0 KB" and 1048576
// reads "1.0 MB".
QString formatLogFileSize(qint64 bytes) {
    if (bytes < 1024) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    if (bytes < 1048576) {
        return QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    }
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

} // namespace tovrin
