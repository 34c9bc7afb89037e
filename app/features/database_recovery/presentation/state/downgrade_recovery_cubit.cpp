/*
 * Runs recovery actions through use cases and reports their course as states. The methods that
 * emit states after waiting share one pattern: what they need after a co_await is copied into
 * locals first, and the cubit is then reached only through a QPointer, since it may be destroyed
 * while the coroutine is suspended. Their results pass through recoveryStepSucceeded(), and a
 * false answer ends the method. getDiagnostics() differs: it emits no state and returns its data
 * instead.
 */
#include "features/database_recovery/presentation/state/downgrade_recovery_cubit.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "features/database_recovery/presentation/state/recovery_failure_text.h"

#include <QPointer>

namespace tovrin {

// The versions are kept in members as well as in the first state, because contactSupport()
// rebuilds that state after others may have replaced it.
DowngradeRecoveryCubit::DowngradeRecoveryCubit(int actualVersion, int requiredVersion, Usecases usecases,
                                               QObject* parent)
    : Cubit<DowngradeRecoveryState>(DowngradeRecoveryInitial{actualVersion, requiredVersion}, parent),
      _actualVersion(actualVersion), _requiredVersion(requiredVersion), m_usecases(std::move(usecases)),
      m_log(AppLogger::tag(QStringLiteral("DowngradeRecoveryCubit"))) {}

QCoro::Task<void> DowngradeRecoveryCubit::retryMigration() {
    // The migration is tried again only when the application starts next; nothing runs here.
    m_log->i(QStringLiteral("User requested retry migration"));
    safeEmit(DowngradeRecoveryRetrying{});
    safeEmit(DowngradeRecoverySuccess{tovrin::tr(QStringLiteral("databaseRecovery.attemptingMigration"))});
    co_return;
}

// The returned function may be called after the cubit is gone: it holds only the QPointer, which
// turns null on destruction, and then does nothing.
std::function<void(const QString&)> DowngradeRecoveryCubit::showError(const QPointer<DowngradeRecoveryCubit>& guard) {
    return [guard](const QString& text) {
        if (guard) {
            guard->safeEmit(DowngradeRecoveryError{text});
        }
    };
}

QCoro::Task<void> DowngradeRecoveryCubit::resetDatabase() {
    const QPointer<DowngradeRecoveryCubit> guard(this);
    // These copies keep the use cases and the logger alive even if the cubit, and its members with
    // it, goes away during an await.
    const auto reset = m_usecases.resetDatabase;
    const auto restart = m_usecases.restartApp;
    const auto log = m_log;
    log->w(QStringLiteral("User initiated database reset (destructive)"));
    safeEmit(DowngradeRecoveryResetting{});
    auto resetting = reset->call(NoParams{});
    const FailureOr<Unit> result = co_await std::move(resetting);
    // After a failed reset no restart is requested.
    if (!recoveryStepSucceeded(result, *log, QStringLiteral("Database reset failed"),
                               QStringLiteral("databaseRecovery.resetFailed"), showError(guard))) {
        co_return;
    }
    log->i(QStringLiteral("Database reset succeeded"));
    // Only a new start creates the empty database; the screen shows its progress until this one quits.
    auto restarting = restart->call(NoParams{});
    const FailureOr<Unit> restarted = co_await std::move(restarting);
    // The reset is already done at this point, so this failure has its own message instead of the
    // one for a failed reset.
    if (!recoveryStepSucceeded(restarted, *log, QStringLiteral("Restart after reset failed"),
                               QStringLiteral("databaseRecovery.resetRestartFailed"), showError(guard))) {
        co_return;
    }
    log->i(QStringLiteral("Restart requested after reset"));
}

QCoro::Task<void> DowngradeRecoveryCubit::exportData() {
    const QPointer<DowngradeRecoveryCubit> guard(this);
    const auto usecase = m_usecases.exportDatabaseAsCsv;
    const auto log = m_log;
    log->i(QStringLiteral("User requested data export"));
    safeEmit(DowngradeRecoveryExporting{0});
    auto task = usecase->call(NoParams{});
    const FailureOr<QString> result = co_await std::move(task);
    if (!recoveryStepSucceeded(result, *log, QStringLiteral("Export failed"),
                               QStringLiteral("databaseRecovery.exportFailed"), showError(guard))) {
        co_return;
    }
    log->i(QStringLiteral("Data exported successfully"), Json{{"path", result.right()}});
    // The file is written by now whether or not the cubit still exists; only the state change
    // depends on it.
    if (guard) {
        guard->safeEmit(DowngradeRecoveryExportSuccess{result.right()});
    }
}

QCoro::Task<void> DowngradeRecoveryCubit::contactSupport() {
    const QPointer<DowngradeRecoveryCubit> guard(this);
    const auto usecase = m_usecases.contactSupportWithDiagnostics;
    const auto log = m_log;
    // Built before the await, because reading the members afterwards would go through a cubit that
    // may no longer exist.
    const DowngradeRecoveryInitial initial{_actualVersion, _requiredVersion};
    log->i(QStringLiteral("User requested support contact"));
    auto task = usecase->call(NoParams{});
    const FailureOr<ShareResult> result = co_await std::move(task);
    if (!recoveryStepSucceeded(result, *log, QStringLiteral("Contact support failed"),
                               QStringLiteral("databaseRecovery.couldNotOpenSupport"), showError(guard))) {
        co_return;
    }
    // An outcome other than shared is logged as cancelled; it is not an error, and both cases lead
    // back to the initial state.
    if (result.right() == ShareResult::shared) {
        log->i(QStringLiteral("Diagnostics shared with support"));
    } else {
        log->i(QStringLiteral("Support contact cancelled"));
    }
    if (guard) {
        guard->safeEmit(initial);
    }
}

QCoro::Task<Json> DowngradeRecoveryCubit::getDiagnostics() {
    const auto usecase = m_usecases.getDatabaseDiagnostics;
    const auto log = m_log;
    auto task = usecase->call(NoParams{});
    const FailureOr<Json> result = co_await std::move(task);
    // A failure gives the caller an empty object rather than an error state, so the caller must
    // cope with absent keys. Nothing of the cubit is used after the await, hence no guard.
    if (result.isLeft()) {
        log->w(QStringLiteral("Could not load diagnostics"), Json{{"error", result.left().toString()}});
        co_return Json::object();
    }
    Json diagnostics = result.right();
    co_return diagnostics;
}

} // namespace tovrin
