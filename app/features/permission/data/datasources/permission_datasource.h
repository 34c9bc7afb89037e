/*
 * Declares the asynchronous interface through which permissions are read, requested and changed in
 * the settings.
 */
#pragma once

#include "features/permission/domain/entities/app_permission_status.h"
#include "features/permission/domain/entities/app_permission_type.h"

#include <qcoro/qcorotask.h>

namespace tovrin {

// Talks to the platform about permissions.
class PermissionDatasource {
public:
    // Virtual, so an implementation can be destroyed through this type.
    virtual ~PermissionDatasource() = default;

    virtual QCoro::Task<AppPermissionStatus> checkPermissionStatus(AppPermissionType type) = 0;
    virtual QCoro::Task<AppPermissionStatus> requestPermission(AppPermissionType type) = 0;
    // The result tells whether the settings were opened.
    virtual QCoro::Task<bool> openSettingsSection() = 0;
};

} // namespace tovrin
