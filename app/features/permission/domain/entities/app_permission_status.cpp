/*
 * Turns permission statuses into fixed text, with the prefixed form built on the bare name.
 */
#include "features/permission/domain/entities/app_permission_status.h"

namespace tovrin {

QString appPermissionStatusName(AppPermissionStatus status) {
    // Without a default case, compilers can warn when a new status is not handled here.
    switch (status) {
    case AppPermissionStatus::granted:
        return QStringLiteral("granted");
    case AppPermissionStatus::denied:
        return QStringLiteral("denied");
    case AppPermissionStatus::permanentlyDenied:
        return QStringLiteral("permanentlyDenied");
    case AppPermissionStatus::restricted:
        return QStringLiteral("restricted");
    }
    // Reached only by a value outside the listed statuses, such as one cast from an integer.
    return QStringLiteral("unknown");
}

QString appPermissionStatusToString(AppPermissionStatus status) {
    return QStringLiteral("AppPermissionStatus.") + appPermissionStatusName(status);
}

} // namespace tovrin
