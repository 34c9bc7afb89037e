#pragma once

#include "features/permission/domain/entities/app_permission_status.h"
#include "features/permission/domain/entities/app_permission_type.h"

#include <qcoro/qcorotask.h>

namespace tovrin {

// The platform's permissions. Errors of the platform are not turned into failures: they reach the
// caller as they are.
class PermissionRepository {
public:
    virtual ~PermissionRepository() = default;

    virtual QCoro::Task<AppPermissionStatus> checkPermissionStatus(AppPermissionType type) = 0;
    virtual QCoro::Task<AppPermissionStatus> requestPermission(AppPermissionType type) = 0;
    // Whether this application's page of the system settings was opened.
    virtual QCoro::Task<bool> openSettingsSection() = 0;
};

} // namespace tovrin
