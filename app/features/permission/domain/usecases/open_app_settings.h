#pragma once

#include "features/permission/domain/repositories/permission_repository.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

// Sends the user to this application's page of the system settings; answers whether it opened.
class OpenAppSettings {
public:
    explicit OpenAppSettings(std::shared_ptr<PermissionRepository> repository);

    QCoro::Task<bool> call();

private:
    std::shared_ptr<PermissionRepository> m_repository;
};

} // namespace tovrin
