/*
 * Forwards permission calls to the data source and awaits each result.
 */
#include "features/permission/data/repositories/permission_repository_impl.h"

namespace tovrin {

PermissionRepositoryImpl::PermissionRepositoryImpl(std::shared_ptr<PermissionDatasource> datasource)
    : m_datasource(std::move(datasource)) {}

QCoro::Task<AppPermissionStatus> PermissionRepositoryImpl::checkPermissionStatus(AppPermissionType type) {
    // The copy lives in the coroutine's frame, so the data source survives the wait even if this
    // repository is destroyed meanwhile. The other two methods do the same for the same reason.
    std::shared_ptr<PermissionDatasource> datasource = m_datasource;
    co_return co_await datasource->checkPermissionStatus(type);
}

QCoro::Task<AppPermissionStatus> PermissionRepositoryImpl::requestPermission(AppPermissionType type) {
    std::shared_ptr<PermissionDatasource> datasource = m_datasource;
    co_return co_await datasource->requestPermission(type);
}

QCoro::Task<bool> PermissionRepositoryImpl::openSettingsSection() {
    std::shared_ptr<PermissionDatasource> datasource = m_datasource;
    co_return co_await datasource->openSettingsSection();
}

} // namespace tovrin
