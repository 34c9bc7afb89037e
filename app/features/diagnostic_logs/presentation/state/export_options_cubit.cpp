/*
 * Stores each choice of the export sheet in a member and then emits a preview built from all of
 * them. The final options are built from the same members, so they match the preview emitted last.
 */
#include "features/diagnostic_logs/presentation/state/export_options_cubit.h"

#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"

namespace tovrin {

QString ExportOptionsState::toString() const {
    if (is<ExportOptionsInitial>()) {
        return QStringLiteral("ExportOptionsInitial()");
    }
    // Only two state types exist and the initial one has returned above, so as() finds the updated
    // one here.
    const ExportPreview& preview = as<ExportOptionsUpdated>()->preview;
    return QStringLiteral("ExportOptionsUpdated(preview: ") + logExportFormatName(preview.format) +
           QStringLiteral(", ") + exportPeriodText(preview.period) + QLatin1Char(')');
}

ExportOptionsCubit::ExportOptionsCubit() : BaseCubitImpl<ExportOptionsState>(ExportOptionsInitial{}) {}

void ExportOptionsCubit::setPeriod(std::chrono::seconds period) {
    m_period = period;
    emitUpdated();
}

void ExportOptionsCubit::setFormat(LogExportFormat format) {
    m_format = format;
    emitUpdated();
}

void ExportOptionsCubit::setMinLevel(std::optional<LogLevel> level) {
    m_minLevel = level;
    emitUpdated();
}

void ExportOptionsCubit::emitUpdated() {
    // Both estimates are fixed at zero, so two previews differ only in format, period or level.
    safeEmit(ExportOptionsUpdated{ExportPreview{0, 0.0, m_format, m_period, m_minLevel}});
}

ExportOptions ExportOptionsCubit::buildExportOptions() const {
    // No setter exists for sources, so they are left unset.
    return ExportOptions{m_period, m_format, m_minLevel, std::nullopt};
}

void ExportOptionsCubit::recordExportAction() const {
    Json data = Json::object();
    // The cast drops a started hour: 86400 seconds are logged as 24 and 5400 as 1.
    data["period_hours"] = static_cast<qint64>(std::chrono::duration_cast<std::chrono::hours>(m_period).count());
    data["format"] = logExportFormatName(m_format).toStdString();
    data["has_level_filter"] = m_minLevel.has_value();
    data["has_source_filter"] = false;
    AppLogger::userAction()->i(QStringLiteral("Logs exported with options"), data,
                               QStringLiteral("ExportOptionsCubit"));
}

} // namespace tovrin
