#pragma once

#include "core/error/handling/failures.h"
#include "core/shared/logger/export/log_export_format.h"
#include "core/shared/logger/export/share_sheet.h"
#include "core/shared/logger/log_level.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace tovrin {

// Hands the session log files to the system's share sheet as one file, or gives a failure.
class LogExportService {
public:
    virtual ~LogExportService() = default;

    // The current session's file, headed by the session report when the session is known; how the
    // share ended. A copy made for the share is removed once the sheet is done with it.
    virtual QCoro::Task<FailureOr<ShareResult>> exportCurrentLogs() = 0;
    // The path of the file that was offered; a LogExportDismissedFailure when the user dismissed the share.
    // The entries of the period (beyond one whole hour: every file touched in it; otherwise the
    // current session) at or above minLevel, converted to format.
    virtual QCoro::Task<FailureOr<QString>> exportWithOptions(LogExportFormat format, std::optional<LogLevel> minLevel,
                                                              std::optional<std::chrono::microseconds> period) = 0;
};

inline const QString kLogExportEmptyMessage = QStringLiteral("No logs to export");
inline const QString kLogExportUnavailableMessage =
    QStringLiteral("Log export is unavailable \u2014 file logging did not initialise");
inline const QString kLogExportDismissedMessage = QStringLiteral("Export dismissed");
inline const QString kLogExportSharePrefix = QStringLiteral("Failed to share log file: ");

} // namespace tovrin
