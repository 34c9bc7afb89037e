/*
 * Forwards the request to the repository; the coroutine's own reference keeps the repository alive
 * even if the use case is destroyed meanwhile.
 */
#include "features/permission/domain/usecases/open_app_settings.h"

namespace tovrin {

OpenAppSettings::OpenAppSettings(std::shared_ptr<PermissionRepository> repository)
    : m_repository(std::move(repository)) {}

QCoro::Task<bool> OpenAppSettings::call() {
    std::shared_ptr<PermissionRepository> repository = m_repository;
    co_return co_await repository->openSettingsSection();
}

} // namespace tovrin
