#pragma once

#include "features/permission/domain/entities/request_permission_params.h"
#include "features/permission/domain/repositories/permission_repository.h"

#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

// Asks for the given permission; image picking asks before it opens the camera or the gallery.
class RequestPermission {
public:
    explicit RequestPermission(std::shared_ptr<PermissionRepository> repository);

    QCoro::Task<AppPermissionStatus> call(RequestPermissionParams params);

private:
    std::shared_ptr<PermissionRepository> m_repository;
};

} // namespace tovrin
