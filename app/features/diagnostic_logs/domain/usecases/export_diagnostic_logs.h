#pragma once

#include "core/error/handling/failures.h"
#include "core/shared/logger/export/log_export_service.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

// Shares the current session's log file; the export service's answer (how the share ended) comes back
// unchanged.
class ExportDiagnosticLogs {
public:
    explicit ExportDiagnosticLogs(std::shared_ptr<LogExportService> service) : m_service(std::move(service)) {}

    QCoro::Task<FailureOr<ShareResult>> call() { return m_service->exportCurrentLogs(); }

private:
    std::shared_ptr<LogExportService> m_service;
};

// Exports the entries of a period at or above a level in a format; the export service's pending
// result comes back unchanged (the service catches its own errors).
class ExportDiagnosticLogsWithOptions {
public:
    explicit ExportDiagnosticLogsWithOptions(std::shared_ptr<LogExportService> service)
        : m_service(std::move(service)) {}

    QCoro::Task<FailureOr<QString>> call(LogExportFormat format, std::optional<LogLevel> minLevel,
                                         std::optional<std::chrono::microseconds> period) {
        return m_service->exportWithOptions(format, minLevel, period);
    }

private:
    std::shared_ptr<LogExportService> m_service;
};

} // namespace tovrin
