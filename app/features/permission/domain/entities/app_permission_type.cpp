/*
 * Turns a permission type into its bare name or a prefixed one; a value outside the enumerators,
 * for example from a cast, becomes "unknown" in both.
 */
#include "features/permission/domain/entities/app_permission_type.h"

namespace tovrin {

QString appPermissionTypeName(AppPermissionType type) {
    switch (type) {
    case AppPermissionType::camera:
        return QStringLiteral("camera");
    case AppPermissionType::photoLibrary:
        return QStringLiteral("photoLibrary");
    }
    return QStringLiteral("unknown");
}

QString appPermissionTypeToString(AppPermissionType type) {
    return QStringLiteral("AppPermissionType.") + appPermissionTypeName(type);
}

} // namespace tovrin
