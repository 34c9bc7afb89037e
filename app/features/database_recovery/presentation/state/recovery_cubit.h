#pragma once

#include "core/presentation/state/cubit.h"
#include "features/database_recovery/domain/usecases/recovery_usecases.h"
#include "features/database_recovery/presentation/state/recovery_state.h"

#include <QPointer>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tovrin {

class TaggedLogger;

// The migration-failure screen's state holder. Starts loading the backups at creation; every action
// shows its progress, runs its use case and ends in a success or an error state.
class RecoveryCubit final : public Cubit<RecoveryState> {
    Q_OBJECT
public:
    struct Usecases {
        std::shared_ptr<ExportDiagnostics> exportDiagnostics;
        std::shared_ptr<ListBackups> listBackups;
        std::shared_ptr<ResetDatabase> resetDatabase;
        std::shared_ptr<RestartApp> restartApp;
        std::shared_ptr<RestoreBackup> restoreBackup;
    };

    explicit RecoveryCubit(Usecases usecases, QObject* parent = nullptr);

    QCoro::Task<void> restoreBackup(db::DbBackupInfo backup);
    QCoro::Task<void> resetDatabase();
    QCoro::Task<void> retry();
    QCoro::Task<void> sendDiagnostics();

private:
    QCoro::Task<void> loadBackups();
    // The error state with the translated key and the backups shown before the action began.
    // Shows a failed step's text while the holder is there.
    static std::function<void(const QString&)> showError(const QPointer<RecoveryCubit>& guard);

    Usecases m_usecases;
    std::shared_ptr<TaggedLogger> m_log;
    QList<db::DbBackupInfo> m_shownBackups;
};

} // namespace tovrin
