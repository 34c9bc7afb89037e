#pragma once

#include "features/permission/domain/repositories/permission_repository.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

// The camera's permission status; the join flow asks it before it opens the camera.
class CheckPermissionStatus {
public:
    explicit CheckPermissionStatus(std::shared_ptr<PermissionRepository> repository);

    QCoro::Task<AppPermissionStatus> call();

private:
    std::shared_ptr<PermissionRepository> m_repository;
};

} // namespace tovrin
