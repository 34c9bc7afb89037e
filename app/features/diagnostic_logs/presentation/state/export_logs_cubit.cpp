/*
 * Runs the export and clear actions and turns their outcomes into states. Both log the user action
 * first and then pass through ExportLogsInProgress to a final state. The export evaluates its
 * result here because a dismissed share is a third outcome, while the clear hands its state
 * factories to executeUseCase().
 */
#include "features/diagnostic_logs/presentation/state/export_logs_cubit.h"

#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/overloaded.h"

namespace tovrin {

// The visitor has one lambda for each alternative and no fallback, so a state type added to
// ExportLogsState must get its lambda here before the code compiles.
QString ExportLogsState::toString() const {
    return std::visit(
        Overloaded{
            [](const ExportLogsIdle&) { return QStringLiteral("ExportLogsIdle()"); },
            [](const ExportLogsInProgress&) { return QStringLiteral("ExportLogsInProgress()"); },
            [](const ExportLogsSuccess& s) { return QStringLiteral("ExportLogsSuccess(path: ") + s.path + u')'; },
            [](const ExportLogsFailure& s) { return QStringLiteral("ExportLogsFailure(message: ") + s.message + u')'; },
            [](const ClearLogsSuccess&) { return QStringLiteral("ClearLogsSuccess()"); },
            [](const ClearLogsFailure& s) { return QStringLiteral("ClearLogsFailure(message: ") + s.message + u')'; },
        },
        value());
}

ExportLogsCubit::ExportLogsCubit(std::shared_ptr<ExportDiagnosticLogsWithOptions> exportLogs,
                                 std::shared_ptr<ClearDiagnosticLogs> clearLogs)
    : BaseCubitImpl<ExportLogsState>(ExportLogsIdle{}), m_exportLogs(std::move(exportLogs)),
      m_clearLogs(std::move(clearLogs)) {}

QCoro::Task<void> ExportLogsCubit::exportWithOptions(ExportOptions options) {
    AppLogger::userAction()->i(QStringLiteral("Logs exported with options"),
                               Json{{"action", "export"}, {"entity", "diagnosticLogs"}},
                               QStringLiteral("ExportLogsCubit"));
    // The cubit may be destroyed while the export is awaited; the guard is then null and no member
    // may be touched.
    const QPointer<ExportLogsCubit> guard(this);
    safeEmit(ExportLogsInProgress{});
    // The use case takes microseconds, so 24 hours arrive as 86400000000. The sources are not
    // passed on.
    auto task = m_exportLogs->call(options.format, options.minLevel,
                                   std::chrono::duration_cast<std::chrono::microseconds>(options.period));
    const FailureOr<QString> result = co_await std::move(task);
    if (guard.isNull()) {
        co_return;
    }
    if (result.isRight()) {
        safeEmit(ExportLogsSuccess{result.right()});
    } else if (result.left().is<LogExportDismissedFailure>()) {
        // A dismissed share also arrives as a Left, so it is singled out before the general
        // failure branch.
        safeEmit(ExportLogsIdle{});
    } else {
        safeEmit(ExportLogsFailure{result.left().errorMessage()});
    }
}

QCoro::Task<void> ExportLogsCubit::clearLogs() {
    AppLogger::userAction()->i(QStringLiteral("Logs cleared"), Json{{"action", "delete"}, {"entity", "diagnosticLogs"}},
                               QStringLiteral("ExportLogsCubit"));
    // The callbacks build the failure, running and success states, in that order, and the last one
    // starts the work. It holds its own pointer to the use case and so does not depend on the
    // cubit's member.
    auto task = executeUseCase<std::function<QCoro::Task<FailureOr<Unit>>()>>(
        [](const QString& message) -> ExportLogsState { return ClearLogsFailure{message}; },
        []() -> ExportLogsState { return ExportLogsInProgress{}; },
        [](const Unit&) -> ExportLogsState { return ClearLogsSuccess{}; },
        [clear = m_clearLogs] { return clear->call(); });
    co_await std::move(task);
}

} // namespace tovrin
