#pragma once

#include "core/presentation/state/cubit.h"
#include "core/util/json_fwd.h"
#include "features/database_recovery/domain/usecases/recovery_usecases.h"
#include "features/database_recovery/presentation/state/downgrade_recovery_state.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {

class TaggedLogger;

// The version-mismatch screen's state holder, made for the version found in the file and the one
// this build requires.
class DowngradeRecoveryCubit final : public Cubit<DowngradeRecoveryState> {
    Q_OBJECT
public:
    struct Usecases {
        std::shared_ptr<ContactSupportWithDiagnostics> contactSupportWithDiagnostics;
        std::shared_ptr<ExportDatabaseAsCsv> exportDatabaseAsCsv;
        std::shared_ptr<GetDatabaseDiagnostics> getDatabaseDiagnostics;
        std::shared_ptr<ResetDatabase> resetDatabase;
        // Starts the program again after a reset.
        std::shared_ptr<RestartApp> restartApp;
    };

    DowngradeRecoveryCubit(int actualVersion, int requiredVersion, Usecases usecases, QObject* parent = nullptr);

    int actualVersion() const { return _actualVersion; }
    int requiredVersion() const { return _requiredVersion; }

    QCoro::Task<void> retryMigration();
    QCoro::Task<void> resetDatabase();
    QCoro::Task<void> exportData();
    QCoro::Task<void> contactSupport();
    // The diagnostics map; empty when it cannot be read. Emits nothing.
    QCoro::Task<Json> getDiagnostics();

private:
    // Shows a failed step's text while the holder is there.
    static std::function<void(const QString&)> showError(const QPointer<DowngradeRecoveryCubit>& guard);

    const int _actualVersion;
    const int _requiredVersion;
    Usecases m_usecases;
    std::shared_ptr<TaggedLogger> m_log;
};

// Whether the diagnostics panel is open; a new one, collapsed, for every panel.
class DiagnosticsExpansionCubit final : public Cubit<DiagnosticsExpansionState> {
    Q_OBJECT
public:
    explicit DiagnosticsExpansionCubit(QObject* parent = nullptr)
        : Cubit(DiagnosticsExpansionState::collapsed(), parent) {}

    void setExpanded(bool expanded) { safeEmit(DiagnosticsExpansionState{expanded}); }
};

} // namespace tovrin
