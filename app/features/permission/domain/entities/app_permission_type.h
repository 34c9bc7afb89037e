#pragma once

#include <QString>

namespace tovrin {

// The operating-system permissions the program may need: taking photos and reading the photo library.
enum class AppPermissionType { camera, photoLibrary };

// "camera", "photoLibrary".
QString appPermissionTypeName(AppPermissionType type);
// "AppPermissionType.camera", "AppPermissionType.photoLibrary".
QString appPermissionTypeToString(AppPermissionType type);

} // namespace tovrin
