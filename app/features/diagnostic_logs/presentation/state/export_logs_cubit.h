/*
 * Defines the states of exporting and clearing logs, and the cubit that moves between them. Both
 * actions share one state and one running type, so the start of one replaces the last result of
 * the other. The final types are separate, which lets a listener tell which action has ended.
 */
#pragma once

#include "core/presentation/state/base_cubit_impl.h"
#include "core/presentation/state/variant_state.h"
#include "features/diagnostic_logs/domain/usecases/export_diagnostic_logs.h"
#include "features/diagnostic_logs/domain/usecases/log_history_usecases.h"
#include "features/diagnostic_logs/presentation/state/export_options.h"

#include <memory>

namespace tovrin {

// The state in which the cubit starts.
struct ExportLogsIdle {
    bool operator==(const ExportLogsIdle&) const = default;
};
// An export or a clear is running.
struct ExportLogsInProgress {
    bool operator==(const ExportLogsInProgress&) const = default;
};
// The path is the text that the export use case returned.
struct ExportLogsSuccess {
    QString path;
    bool operator==(const ExportLogsSuccess&) const = default;
};
// Holds the failure's message; a share the user dismissed does not end here.
struct ExportLogsFailure {
    QString message;
    bool operator==(const ExportLogsFailure&) const = default;
};
struct ClearLogsSuccess {
    bool operator==(const ClearLogsSuccess&) const = default;
};
struct ClearLogsFailure {
    QString message;
    bool operator==(const ClearLogsFailure&) const = default;
};

// Holds exactly one of the six types at a time.
class ExportLogsState : public VariantState<ExportLogsIdle, ExportLogsInProgress, ExportLogsSuccess, ExportLogsFailure,
                                            ClearLogsSuccess, ClearLogsFailure> {
public:
    using VariantState::VariantState;
    QString toString() const;
};

// Runs the diagnostic screen's export and clear actions and reports them through its states. A share
// the user dismissed ends idle: nothing was exported, and nothing failed.
class ExportLogsCubit final : public BaseCubitImpl<ExportLogsState> {
    Q_OBJECT

public:
    ExportLogsCubit(std::shared_ptr<ExportDiagnosticLogsWithOptions> exportLogs,
                    std::shared_ptr<ClearDiagnosticLogs> clearLogs);

    // True for an export and for a clear alike. Neither action checks it, so a caller that wants
    // one at a time asks here first.
    bool isBusy() const { return state().is<ExportLogsInProgress>(); }

    // The options are taken by value, so they stay valid while the coroutine is suspended.
    QCoro::Task<void> exportWithOptions(ExportOptions options);
    QCoro::Task<void> clearLogs();

private:
    std::shared_ptr<ExportDiagnosticLogsWithOptions> m_exportLogs;
    std::shared_ptr<ClearDiagnosticLogs> m_clearLogs;
};

} // namespace tovrin
