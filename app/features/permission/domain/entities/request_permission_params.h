#pragma once

#include "features/permission/domain/entities/app_permission_type.h"

namespace tovrin {

// The permission a RequestPermission call asks for.
struct RequestPermissionParams {
    AppPermissionType type = AppPermissionType::camera;

    bool operator==(const RequestPermissionParams&) const = default;
};

} // namespace tovrin
