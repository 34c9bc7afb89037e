/*
 * Turns log entries into records for the in-app history: write converts through toRecord, which
 * takes the level from historyLevel, and adds the result to the shared LogHistory.
 */
#include "core/shared/logger/outputs/history_log_output.h"

namespace tovrin {

HistoryLevel HistoryLogOutput::historyLevel(LogLevel level) {
    switch (level) {
    case LogLevel::verbose:
        return HistoryLevel::verbose;
    case LogLevel::info:
        return HistoryLevel::info;
    case LogLevel::warning:
        return HistoryLevel::warning;
    case LogLevel::error:
        return HistoryLevel::error;
    // The history has no counterpart of none, so such entries are listed as debug; logLevel in the
    // record still says none.
    case LogLevel::debug:
    case LogLevel::none:
        break;
    }
    return HistoryLevel::debug;
}

HistoryLogRecord HistoryLogOutput::toRecord(const LogEntry& entry) {
    HistoryLogRecord record;
    // Tag "Session" and message "started" give "[Session] started". An empty tag adds no brackets.
    record.message = entry.tag && !entry.tag->isEmpty()
                         ? QLatin1Char('[') + *entry.tag + QStringLiteral("] ") + entry.message
                         : entry.message;
    record.logLevel = entry.level;
    record.category = entry.category;
    record.error = entry.exception;
    record.data = entry.data;
    record.level = historyLevel(entry.level);
    record.stackTrace = entry.stackTrace;
    record.tag = entry.tag;
    record.time = entry.timestamp;
    return record;
}

void HistoryLogOutput::write(const LogEntry& entry) {
    try {
        m_history->add(toRecord(entry));
    } catch (...) {
        // Logging never fails its caller.
    }
}

} // namespace tovrin
