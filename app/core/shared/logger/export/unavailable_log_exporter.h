#pragma once

#include "core/shared/logger/export/log_export_service.h"

namespace tovrin {

// Stands in when file logging did not start: every export fails with LogExportUnavailableFailure.
class UnavailableLogExporter final : public LogExportService {
public:
    QCoro::Task<FailureOr<ShareResult>> exportCurrentLogs() override;
    QCoro::Task<FailureOr<QString>> exportWithOptions(LogExportFormat format, std::optional<LogLevel> minLevel,
                                                      std::optional<std::chrono::microseconds> period) override;
};

} // namespace tovrin
