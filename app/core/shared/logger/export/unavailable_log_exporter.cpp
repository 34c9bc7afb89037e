/*
 * Answers both export requests at once with a failure on the left side, built from the same
 * message text. The format, level and period arguments are ignored, and no file is touched.
 */
#include "core/shared/logger/export/unavailable_log_exporter.h"

namespace tovrin {

QCoro::Task<FailureOr<ShareResult>> UnavailableLogExporter::exportCurrentLogs() {
    co_return FailureOr<ShareResult>(Left(LogExportUnavailableFailure(kLogExportUnavailableMessage)));
}

QCoro::Task<FailureOr<QString>> UnavailableLogExporter::exportWithOptions(LogExportFormat, std::optional<LogLevel>,
                                                                          std::optional<std::chrono::microseconds>) {
    co_return FailureOr<QString>(Left(LogExportUnavailableFailure(kLogExportUnavailableMessage)));
}

} // namespace tovrin
