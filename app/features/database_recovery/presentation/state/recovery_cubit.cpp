/*
 * Drives the migration-failure screen: it lists the backups and runs restore, reset, retry and
 * diagnostics export as coroutines that emit states. An action first emits the in-progress state,
 * then awaits its use case and passes the result to recoveryStepSucceeded, which logs a failure
 * and shows it through showError. The last loaded list is kept in m_shownBackups, because the
 * in-progress state carries no backups and an error must bring them back. The cubit can be
 * destroyed while a use case runs, so the coroutines hold a QPointer to it and their own shared
 * pointers, and touch members after a wait only through the guard.
 */
#include "features/database_recovery/presentation/state/recovery_cubit.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "features/database_recovery/presentation/state/recovery_failure_text.h"

#include <QPointer>

namespace tovrin {

RecoveryCubit::RecoveryCubit(Usecases usecases, QObject* parent)
    : Cubit<RecoveryState>(RecoveryLoadingState{}, parent), m_usecases(std::move(usecases)),
      m_log(AppLogger::tag(QStringLiteral("RecoveryCubit"))) {
    // Runs in the constructor body, when m_usecases and m_log are already set; loadBackups()
    // copies from both before it first waits. Nobody awaits this task, so its outcome shows only
    // in the emitted state and the log.
    detach(loadBackups(), QStringLiteral("RecoveryCubit load backups"));
}

QCoro::Task<void> RecoveryCubit::loadBackups() {
    // After the co_await `this` may be gone. The guard turns null in that case, while the copied
    // shared pointers keep the use case and the logger alive for the rest of the coroutine.
    const QPointer<RecoveryCubit> guard(this);
    const auto listBackups = m_usecases.listBackups;
    const auto log = m_log;
    auto task = listBackups->call(NoParams{});
    const FailureOr<QList<db::DbBackupInfo>> result = co_await std::move(task);
    if (result.isLeft()) {
        log->e(QStringLiteral("Failed to load backups"), Json{{"error", result.left().toString()}});
        if (guard) {
            // Forgets an older list, so that a later failed action does not offer backups that
            // could not be read again.
            guard->m_shownBackups.clear();
            guard->safeEmit(RecoveryErrorState{result.left().toString(), {}});
        }
        co_return;
    }
    log->d(QStringLiteral("Loaded backups"), Json{{"count", result.right().size()}});
    if (guard) {
        // Stored before the emit, so a listener that reacts to the idle state at once already
        // finds the list in place for showError.
        guard->m_shownBackups = result.right();
        guard->safeEmit(RecoveryIdleState{result.right()});
    }
}

std::function<void(const QString&)> RecoveryCubit::showError(const QPointer<RecoveryCubit>& guard) {
    // The lambda holds the guard rather than `this`, and reads m_shownBackups when it is called,
    // not when it is made. A failed restore therefore returns the user to the same list, with the
    // message added.
    return [guard](const QString& text) {
        if (guard) {
            guard->safeEmit(RecoveryErrorState{text, guard->m_shownBackups});
        }
    };
}

// The backup is taken by value: the coroutine keeps its own copy, so the caller's object may go
// away during the wait.
QCoro::Task<void> RecoveryCubit::restoreBackup(db::DbBackupInfo backup) {
    const QPointer<RecoveryCubit> guard(this);
    const auto usecase = m_usecases.restoreBackup;
    const auto log = m_log;
    log->i(QStringLiteral("User requested restore"), Json{{"version", backup.version}});
    // `this` can be used directly here because nothing has been awaited yet. This state replaces
    // the list on the screen until the step ends.
    safeEmit(RecoveryInProgressState{tovrin::tr(QStringLiteral("databaseRecovery.restoringBackup"))});
    auto task = usecase->call(RestoreBackupParams{backup});
    const FailureOr<Unit> result = co_await std::move(task);
    // On failure the helper has already logged and emitted the error state, so the caller only has
    // to stop.
    if (!recoveryStepSucceeded(result, *log, QStringLiteral("Restore failed"),
                               QStringLiteral("databaseRecovery.restoreFailed"), showError(guard))) {
        co_return;
    }
    log->i(QStringLiteral("Restore succeeded"));
    if (guard) {
        guard->safeEmit(RecoverySuccessState{tovrin::tr(QStringLiteral("databaseRecovery.restoreSuccess"))});
    }
}

QCoro::Task<void> RecoveryCubit::resetDatabase() {
    const QPointer<RecoveryCubit> guard(this);
    const auto reset = m_usecases.resetDatabase;
    // Both use cases are copied before the first wait, since m_usecases may no longer exist when
    // the restart's turn comes.
    const auto restart = m_usecases.restartApp;
    const auto log = m_log;
    log->w(QStringLiteral("User requested database reset (destructive)"));
    safeEmit(RecoveryInProgressState{tovrin::tr(QStringLiteral("databaseRecovery.resettingDatabase"))});
    auto resetting = reset->call(NoParams{});
    const FailureOr<Unit> result = co_await std::move(resetting);
    // A failed reset ends here, so the restart is requested only after a reset that succeeded.
    if (!recoveryStepSucceeded(result, *log, QStringLiteral("Reset failed"),
                               QStringLiteral("databaseRecovery.resetFailed"), showError(guard))) {
        co_return;
    }
    log->i(QStringLiteral("Database reset succeeded"));
    // Only a new start creates the empty database; the screen shows its progress until this one quits.
    auto restarting = restart->call(NoParams{});
    const FailureOr<Unit> restarted = co_await std::move(restarting);
    // The reset is already done at this point; the separate message key tells the user that only
    // the restart failed.
    if (!recoveryStepSucceeded(restarted, *log, QStringLiteral("Restart after reset failed"),
                               QStringLiteral("databaseRecovery.resetRestartFailed"), showError(guard))) {
        co_return;
    }
    log->i(QStringLiteral("Restart requested after reset"));
}

QCoro::Task<void> RecoveryCubit::retry() {
    const QPointer<RecoveryCubit> guard(this);
    // Retrying means restarting the program, so the use case is the same one that follows a reset.
    const auto usecase = m_usecases.restartApp;
    const auto log = m_log;
    log->i(QStringLiteral("User requested retry"));
    safeEmit(RecoveryInProgressState{tovrin::tr(QStringLiteral("databaseRecovery.retrying"))});
    auto task = usecase->call(NoParams{});
    const FailureOr<Unit> result = co_await std::move(task);
    if (!recoveryStepSucceeded(result, *log, QStringLiteral("Retry failed"),
                               QStringLiteral("databaseRecovery.restartFailed"), showError(guard))) {
        co_return;
    }
    // The application quits now and starts again; the screen stays as it is until then.
    log->i(QStringLiteral("Restart requested"));
}

QCoro::Task<void> RecoveryCubit::sendDiagnostics() {
    const QPointer<RecoveryCubit> guard(this);
    const auto usecase = m_usecases.exportDiagnostics;
    const auto log = m_log;
    log->i(QStringLiteral("User requested diagnostics export"));
    safeEmit(RecoveryInProgressState{tovrin::tr(QStringLiteral("databaseRecovery.exportingDiagnostics"))});
    auto task = usecase->call(NoParams{});
    const FailureOr<ShareResult> result = co_await std::move(task);
    if (!recoveryStepSucceeded(result, *log, QStringLiteral("Export failed"),
                               QStringLiteral("databaseRecovery.exportFailed"), showError(guard))) {
        co_return;
    }
    // Closing the share dialog without sharing is a successful result too: it differs from sharing
    // only in the log line, and both go on to the reload.
    if (result.right() == ShareResult::shared) {
        log->i(QStringLiteral("Diagnostics shared"));
    } else {
        log->i(QStringLiteral("Diagnostics export cancelled"));
    }
    // The in-progress state has replaced the list, so the backups are read again and the screen
    // ends in the idle state, or in an error if the reading fails. The guard is checked first
    // because the cubit may have been destroyed or closed while the user was sharing.
    if (guard && !guard->isClosed()) {
        auto reload = guard->loadBackups();
        co_await std::move(reload);
    }
}

} // namespace tovrin
