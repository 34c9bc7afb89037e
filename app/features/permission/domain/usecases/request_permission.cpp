/*
 * Forwards the requested permission type to the repository, which the coroutine keeps alive
 * through its own reference until the answer has come.
 */
#include "features/permission/domain/usecases/request_permission.h"

namespace tovrin {

RequestPermission::RequestPermission(std::shared_ptr<PermissionRepository> repository)
    : m_repository(std::move(repository)) {}

QCoro::Task<AppPermissionStatus> RequestPermission::call(RequestPermissionParams params) {
    std::shared_ptr<PermissionRepository> repository = m_repository;
    co_return co_await repository->requestPermission(params.type);
}

} // namespace tovrin
