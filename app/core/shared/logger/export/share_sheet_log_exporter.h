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

class LogExportFormatConverter;

// Exports the session log files through the share sheet. Every export writes into its own new,
// private folder under the temporary folder, so exports never overwrite each other; the current
// session's goes once the share sheet is done with it. The parser and
// the converter for exports with options come from the service registry.
class ShareSheetLogExporter final : public LogExportService {
public:
    // exportRoot is where the per-export folders are made; the system's temporary folder unless a
    // caller (a test) says otherwise.
    ShareSheetLogExporter(std::shared_ptr<LogFileWriter> writer, std::shared_ptr<LogFileStore> store,
                          std::shared_ptr<const LogSessionContext> sessionContext,
                          std::shared_ptr<ShareSheet> shareSheet, std::shared_ptr<const WallClock> clock,
                          QString exportRoot = QDir::tempPath());

    QCoro::Task<FailureOr<ShareResult>> exportCurrentLogs() override;
    QCoro::Task<FailureOr<QString>> exportWithOptions(LogExportFormat format, std::optional<LogLevel> minLevel,
                                                      std::optional<std::chrono::microseconds> period) override;

    const QString& subjectBase() const { return m_subjectBase; }

private:
    // The writer's file, or the newest stored one when the writer has none; none when that file is gone.
    std::optional<QString> currentSessionFile();
    // A path for fileName inside a new private folder "velk_log_export_XXXXXX" that outlives the export.
    // Leftovers of either kind are removed at the next start.
    QString newExportPath(const QString& fileName) const;
    QString convert(LogExportFormat format, const LogExportFormatConverter& converter,
                    const QList<LogEntry>& entries) const;

    std::shared_ptr<LogFileWriter> m_writer;
    std::shared_ptr<LogFileStore> m_store;
    const QString m_subjectBase = QStringLiteral("Diagnostic logs");
    std::shared_ptr<const LogSessionContext> m_sessionContext;
    std::shared_ptr<ShareSheet> m_shareSheet;
    std::shared_ptr<const WallClock> m_clock;
    QString m_exportRoot;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
