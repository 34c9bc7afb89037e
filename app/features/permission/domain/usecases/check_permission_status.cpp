/*
 * Asks the repository for the camera's permission status; the coroutine holds its own reference,
 * so the repository outlives the use case while the task is suspended.
 */
#include "features/permission/domain/usecases/check_permission_status.h"

namespace tovrin {

CheckPermissionStatus::CheckPermissionStatus(std::shared_ptr<PermissionRepository> repository)
    : m_repository(std::move(repository)) {}

QCoro::Task<AppPermissionStatus> CheckPermissionStatus::call() {
    std::shared_ptr<PermissionRepository> repository = m_repository;
    co_return co_await repository->checkPermissionStatus(AppPermissionType::camera);
}

} // namespace tovrin
