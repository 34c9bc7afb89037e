/*
 * Puts the repository interface in front of a data source, so callers need not know which one
 * answers.
 */
#pragma once

#include "features/permission/data/datasources/permission_datasource.h"
#include "features/permission/domain/repositories/permission_repository.h"

#include <memory>

namespace tovrin {

// Passes every call to the data source unchanged.
class PermissionRepositoryImpl final : public PermissionRepository {
public:
    // The data source must not be null; the methods use it without a check.
    explicit PermissionRepositoryImpl(std::shared_ptr<PermissionDatasource> datasource);

    QCoro::Task<AppPermissionStatus> checkPermissionStatus(AppPermissionType type) override;
    QCoro::Task<AppPermissionStatus> requestPermission(AppPermissionType type) override;
    QCoro::Task<bool> openSettingsSection() override;

private:
    // Shared, because a running call holds its own reference.
    std::shared_ptr<PermissionDatasource> m_datasource;
};

} // namespace tovrin
