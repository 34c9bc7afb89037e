#pragma once

#include "core/shared/logger/export/log_export_service.h"
#include "core/shared/logger/export/share_sheet.h"
#include "core/shared/logger/files/log_file_store.h"
#include "core/shared/logger/files/log_file_writer.h"
#include "core/shared/logger/session/log_session_context.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/wall_clock.h"

#include <QDir>
#include <QString>

#include <memory>
#include <optional>

namespace tovrin {

class IsolateRunnerInterface;
class LogExportFormatConverter;

// Exports the session log files through the share sheet. Every export writes into its own new,
// private folder under the temporary folder, so exports never overwrite each other; the current
// session's goes once the share sheet is done with it. The parser and
// the converter for exports with options come from the service registry.
class ShareSheetLogExporter final : public LogExportService {
public:
    // exportRoot is where the per-export folders are made; the system's temporary folder unless a
    // caller (a test) says otherwise. runner is the background runner of large conversions; the
    // registry's at the time of an export when none is given (the logger starts before the registry
    // holds one).
    ShareSheetLogExporter(std::shared_ptr<LogFileWriter> writer, std::shared_ptr<LogFileStore> store,
                          std::shared_ptr<const LogSessionContext> sessionContext,
                          std::shared_ptr<ShareSheet> shareSheet, std::shared_ptr<const WallClock> clock,
                          QString exportRoot = QDir::tempPath(),
                          std::shared_ptr<IsolateRunnerInterface> runner = nullptr);

    QCoro::Task<FailureOr<ShareResult>> exportCurrentLogs() override;
    QCoro::Task<FailureOr<QString>> exportWithOptions(LogExportFormat format, std::optional<LogLevel> minLevel,
                                                      std::optional<std::chrono::microseconds> period) override;

    const QString& subjectBase() const { return m_subjectBase; }

    // From this many parsed entries, an export with options is ordered, filtered and converted on the
    // registry's background runner (when one is registered) instead of on the event loop.
    static constexpr int kExportConversionOnWorkerFrom = 2000;

private:
    // The writer's file, or the newest stored one when the writer has none; none when that file is gone.
    std::optional<QString> currentSessionFile();
    // A path for fileName inside a new private folder "velk_log_export_XXXXXX" that outlives the export.
    // Leftovers of either kind are removed at the next start.
    QString newExportPath(const QString& fileName) const;

    std::shared_ptr<LogFileWriter> m_writer;
    std::shared_ptr<LogFileStore> m_store;
    const QString m_subjectBase = QStringLiteral("Diagnostic logs");
    std::shared_ptr<const LogSessionContext> m_sessionContext;
    std::shared_ptr<ShareSheet> m_shareSheet;
    std::shared_ptr<const WallClock> m_clock;
    QString m_exportRoot;
    std::shared_ptr<IsolateRunnerInterface> m_runner;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
