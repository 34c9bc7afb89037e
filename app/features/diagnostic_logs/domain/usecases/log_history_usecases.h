#pragma once

#include "core/error/handling/failures.h"
#include "core/shared/logger/log_entry.h"
#include "core/shared/logger/outputs/history_log_record.h"
#include "core/shared/logger/outputs/log_history.h"

#include <QList>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

// Empties the in-app log history.
class ClearDiagnosticLogs {
public:
    explicit ClearDiagnosticLogs(std::shared_ptr<LogHistory> history) : m_history(std::move(history)) {}

    QCoro::Task<FailureOr<Unit>> call();

private:
    std::shared_ptr<LogHistory> m_history;
};

// The in-app history's records as log entries, ids "mem-0", "mem-1", … in the history's order.
class ConvertHistoryLogs {
public:
    QList<LogEntry> call(const QList<HistoryLogRecord>& records) const;
};

} // namespace tovrin
