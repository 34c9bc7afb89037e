#pragma once

#include "core/presentation/state/log_history_view_theme.h"
#include "core/shared/logger/outputs/history_log_record.h"
#include "core/util/json.h"

#include <QColor>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

namespace tovrin {

// One filter chip: a level name or category label, how many records carry it, and its colour.
struct ChipEntry {
    QString label;
    int count = 0;
    std::optional<QColor> color;

    ChipEntry copyWithIncrementedCount() const { return ChipEntry{label, count + 1, color}; }
    bool operator==(const ChipEntry&) const = default;
};

// Chips in the order their key first appeared.
using ChipMap = QList<ChipEntry>;

// "verbose", "debug", "info", "warning" or "error".
QString historyLevelName(const HistoryLogRecord& record);
// The identity under which the viewer remembers a card the user expanded: equal records share it.
size_t logRecordIdentity(const HistoryLogRecord& record);

// Whether a record passes: its category label among the categories (or none chosen), its level name
// among the levels (or none chosen), and its lower-cased text form holding the lower-cased query.
// loweredText is the record's lower-cased text form when the caller already has it.
bool logRecordPasses(const HistoryLogRecord& record, const QString& loweredQuery, const QSet<QString>& categories,
                     const QSet<QString>& levels, const QString* loweredText = nullptr);
QList<HistoryLogRecord> filterLogs(const QList<HistoryLogRecord>& records, const QString& query,
                                   const QSet<QString>& categories, const QSet<QString>& levels);

// Adds one record's key to a chip map; the level colours come from the five level names only.
void countLevelChip(ChipMap& map, const HistoryLogRecord& record, const LogHistoryViewTheme& theme);
void countCategoryChip(ChipMap& map, const HistoryLogRecord& record, const LogHistoryViewTheme& theme);
ChipMap buildLevelMap(const QList<HistoryLogRecord>& records, const LogHistoryViewTheme& theme);
ChipMap buildCategoryMap(const QList<HistoryLogRecord>& records, const LogHistoryViewTheme& theme);

// "HH:mm:ss" of the record's time in its own zone.
QString shortLogTime(const DateTime& time);
// The colour of "error", "warning" or "info" for those levels; the "debug" colour for every other.
QColor logLevelColor(const HistoryLogRecord& record, const LogHistoryViewTheme& theme);
bool isMonospaceKey(const QString& key);
// A data value as a card shows it; durations in milliseconds read as "250ms" or "2.5s".
QString formatLogValue(const QString& key, const std::optional<Json>& value);
// "2025-03-07 09:05:03.042" in the time's own zone.
QString fullLogTimestamp(const DateTime& time);
// "42s", "5m 7s", "2h 3m".
QString formatLogUptime(std::chrono::milliseconds elapsed);
// "1023 B", "1.5 KB", "5.0 MB".
QString formatLogFileSize(qint64 bytes);

} // namespace tovrin
