/*
 * Gives each recovery action its own use case type, so that a caller can depend on one action
 * instead of the whole repository. One template does the work: its Action argument is a pointer to
 * a repository method, and call() invokes that method on the held repository and returns its task
 * unchanged. The final classes only choose the result type, the parameters and the method.
 */
#pragma once

#include "core/usecase/usecase.h"
#include "features/database_recovery/domain/repositories/recovery_actions_repository.h"

#include <memory>

namespace tovrin {

struct RestoreBackupParams {
    db::DbBackupInfo backup;
    bool operator==(const RestoreBackupParams&) const = default;
};

// The recovery use cases: each holds a repository and forwards one call to it.
template <typename Type, typename Params, auto Action>
class RecoveryUsecase : public Usecase<Type, Params> {
public:
    explicit RecoveryUsecase(std::shared_ptr<RecoveryActionsRepository> repository)
        : m_repository(std::move(repository)) {}

    QCoro::Task<FailureOr<Type>> call(Params params) override {
        // Decided at compile time: the branch not taken is not instantiated, so NoParams needs no
        // backup member. Any other Params type must have one.
        if constexpr (std::is_same_v<Params, NoParams>) {
            // The method pointers name virtual functions, so the override of the actual repository
            // runs.
            return ((*m_repository).*Action)();
        } else {
            return ((*m_repository).*Action)(params.backup);
        }
    }

private:
    std::shared_ptr<RecoveryActionsRepository> m_repository;
};

// Like the classes after it, this one inherits the template's constructor and is built from a
// repository pointer alone.
class ListBackups final
    : public RecoveryUsecase<QList<db::DbBackupInfo>, NoParams, &RecoveryActionsRepository::listBackups> {
    using RecoveryUsecase::RecoveryUsecase;
};
class RestoreBackup final
    : public RecoveryUsecase<Unit, RestoreBackupParams, &RecoveryActionsRepository::restoreBackup> {
    using RecoveryUsecase::RecoveryUsecase;
};
class ResetDatabase final : public RecoveryUsecase<Unit, NoParams, &RecoveryActionsRepository::resetDatabase> {
    using RecoveryUsecase::RecoveryUsecase;
};
class ExportDiagnostics final
    : public RecoveryUsecase<ShareResult, NoParams, &RecoveryActionsRepository::exportDiagnostics> {
    using RecoveryUsecase::RecoveryUsecase;
};
class RestartApp final : public RecoveryUsecase<Unit, NoParams, &RecoveryActionsRepository::restartApp> {
    using RecoveryUsecase::RecoveryUsecase;
};
class ExportDatabaseAsCsv final
    : public RecoveryUsecase<QString, NoParams, &RecoveryActionsRepository::exportDatabaseAsCsv> {
    using RecoveryUsecase::RecoveryUsecase;
};
class GetDatabaseDiagnostics final
    : public RecoveryUsecase<Json, NoParams, &RecoveryActionsRepository::getDatabaseDiagnostics> {
    using RecoveryUsecase::RecoveryUsecase;
};
class ContactSupportWithDiagnostics final
    : public RecoveryUsecase<ShareResult, NoParams, &RecoveryActionsRepository::contactSupportWithDiagnostics> {
    using RecoveryUsecase::RecoveryUsecase;
};

} // namespace tovrin
