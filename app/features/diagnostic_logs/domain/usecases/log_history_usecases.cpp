/*
 * Clears the in-app log history and turns its records into the same entry type that the file
 * parser yields, so both sources can go through one analysis.
 */
#include "features/diagnostic_logs/domain/usecases/log_history_usecases.h"

#include "core/error/exceptions.h"
#include "features/diagnostic_logs/domain/usecases/log_file_usecases.h"

namespace tovrin {

QCoro::Task<FailureOr<Unit>> ClearDiagnosticLogs::call() {
    try {
        // Thrown inside the try block, so a missing history becomes a Left with the same prefix as
        // other errors.
        if (!m_history) {
            throw StateError(QStringLiteral("the in-app log history is unavailable"));
        }
        m_history->clear();
        co_return Right(Unit{});
    } catch (...) {
        co_return Left(
            Failure(diagnosticLogsFailureMessage(QStringLiteral("Failed to clear logs: "), std::current_exception())));
    }
}

QList<LogEntry> ConvertHistoryLogs::call(const QList<HistoryLogRecord>& records) const {
    QList<LogEntry> entries;
    entries.reserve(records.size());
    qsizetype index = 0;
    for (const HistoryLogRecord& record : records) {
        LogEntry entry;
        // The counter starts at zero in each call, so ids are unique within one result only.
        entry.id = QStringLiteral("mem-") + QString::number(index++);
        entry.timestamp = record.time;
        entry.level = record.logLevel;
        entry.message = record.message;
        entry.tag = record.tag;
        entry.category = record.category;
        entry.data = record.data;
        entry.exception = record.error;
        entry.stackTrace = record.stackTrace;
        entries.append(std::move(entry));
    }
    return entries;
}

} // namespace tovrin
