/*
 * Runs real recovery cubits and use cases in widget tests against scripted answers held in memory.
 * A test fills in the failure and result fields and hands the repository to one of the two factory
 * functions, which wrap it in use cases for a cubit. The test keeps the same shared object, so it
 * can change an answer between two actions and read back afterwards what the screen asked for.
 */
#pragma once

#include "features/database_recovery/domain/repositories/recovery_actions_repository.h"
#include "features/database_recovery/presentation/state/downgrade_recovery_cubit.h"
#include "features/database_recovery/presentation/state/recovery_cubit.h"

#include <functional>
#include <memory>
#include <optional>

namespace tovrin::test {

// Answers every recovery action from its fields and records what was asked; `onCall` runs at the
// start of each action with its name (to look at the screen while the action runs).
class FakeRecoveryActionsRepository final : public RecoveryActionsRepository {
public:
    QList<db::DbBackupInfo> backups;
    // An empty optional means the action succeeds; a set one is returned as the Left value on
    // every call until the test clears it.
    std::optional<Failure> listFailure;
    std::optional<Failure> restoreFailure;
    std::optional<Failure> resetFailure;
    std::optional<Failure> restartFailure;
    std::optional<Failure> exportDiagnosticsFailure;
    std::optional<Failure> csvFailure;
    std::optional<Failure> diagnosticsFailure;
    std::optional<Failure> contactFailure;
    QString csvPath = QStringLiteral("/data/exports/db_export_1000.csv");
    Json diagnostics = Json::object();
    std::function<void(const QString&)> onCall;
    // How the share sheet ends for diagnostics and support.
    ShareResult shareAnswer = ShareResult::shared;

    // Filled only when a restore succeeds, while `calls` also holds attempts that failed, so the
    // two can differ in length.
    QList<db::DbBackupInfo> restored;
    QStringList calls;

    QCoro::Task<FailureOr<QList<db::DbBackupInfo>>> listBackups() override {
        record(QStringLiteral("listBackups"));
        if (listFailure) {
            co_return Left(*listFailure);
        }
        co_return Right(backups);
    }
    QCoro::Task<FailureOr<Unit>> restoreBackup(db::DbBackupInfo backup) override {
        record(QStringLiteral("restoreBackup"));
        if (restoreFailure) {
            co_return Left(*restoreFailure);
        }
        restored.append(backup);
        co_return Right(Unit{});
    }
    QCoro::Task<FailureOr<Unit>> resetDatabase() override {
        return unit(QStringLiteral("resetDatabase"), resetFailure);
    }
    QCoro::Task<FailureOr<ShareResult>> exportDiagnostics() override {
        record(QStringLiteral("exportDiagnostics"));
        if (exportDiagnosticsFailure) {
            co_return Left(*exportDiagnosticsFailure);
        }
        co_return Right(shareAnswer);
    }
    QCoro::Task<FailureOr<Unit>> restartApp() override { return unit(QStringLiteral("restartApp"), restartFailure); }
    QCoro::Task<FailureOr<QString>> exportDatabaseAsCsv() override {
        record(QStringLiteral("exportDatabaseAsCsv"));
        if (csvFailure) {
            co_return Left(*csvFailure);
        }
        co_return Right(csvPath);
    }
    QCoro::Task<FailureOr<Json>> getDatabaseDiagnostics() override {
        record(QStringLiteral("getDatabaseDiagnostics"));
        if (diagnosticsFailure) {
            co_return Left(*diagnosticsFailure);
        }
        co_return Right(diagnostics);
    }
    QCoro::Task<FailureOr<ShareResult>> contactSupportWithDiagnostics() override {
        record(QStringLiteral("contactSupportWithDiagnostics"));
        if (contactFailure) {
            co_return Left(*contactFailure);
        }
        co_return Right(shareAnswer);
    }

    int count(const QString& action) const { return static_cast<int>(calls.count(action)); }

private:
    // The name is appended before the callback runs, so a callback that looks at `calls` already
    // finds the current action as its last entry.
    void record(const QString& action) {
        calls.append(action);
        if (onCall) {
            onCall(action);
        }
    }
    // Both parameters are taken by value so that the coroutine owns them even if it outlives the
    // caller's temporaries. The failure is therefore copied before `onCall` runs: a callback that
    // changes `resetFailure` or `restartFailure` affects the next call, whereas the actions that
    // read their field directly after recording see the change at once.
    QCoro::Task<FailureOr<Unit>> unit(QString action, std::optional<Failure> failure) {
        record(action);
        if (failure) {
            co_return Left(*failure);
        }
        co_return Right(Unit{});
    }
};

// The use cases share ownership of the repository, so it stays alive as long as they do, even if
// the test drops its own pointer.
inline std::shared_ptr<RecoveryCubit> makeRecoveryCubit(const std::shared_ptr<FakeRecoveryActionsRepository>& repo) {
    RecoveryCubit::Usecases usecases;
    usecases.exportDiagnostics = std::make_shared<ExportDiagnostics>(repo);
    usecases.listBackups = std::make_shared<ListBackups>(repo);
    usecases.resetDatabase = std::make_shared<ResetDatabase>(repo);
    usecases.restartApp = std::make_shared<RestartApp>(repo);
    usecases.restoreBackup = std::make_shared<RestoreBackup>(repo);
    return std::make_shared<RecoveryCubit>(usecases);
}

// `actual` and `required` go straight to the cubit, in that order; both are plain ints, so swapped
// arguments would still compile.
inline std::shared_ptr<DowngradeRecoveryCubit>
makeDowngradeRecoveryCubit(const std::shared_ptr<FakeRecoveryActionsRepository>& repo, int actual, int required) {
    DowngradeRecoveryCubit::Usecases usecases;
    usecases.contactSupportWithDiagnostics = std::make_shared<ContactSupportWithDiagnostics>(repo);
    usecases.exportDatabaseAsCsv = std::make_shared<ExportDatabaseAsCsv>(repo);
    usecases.getDatabaseDiagnostics = std::make_shared<GetDatabaseDiagnostics>(repo);
    usecases.resetDatabase = std::make_shared<ResetDatabase>(repo);
    usecases.restartApp = std::make_shared<RestartApp>(repo);
    return std::make_shared<DowngradeRecoveryCubit>(actual, required, usecases);
}

} // namespace tovrin::test
