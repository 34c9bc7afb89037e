/*
 * Picks the translation keys of the plain-refusal dialog by permission type and leaves labels and
 * layout to the base class.
 */
#include "features/permission/presentation/widgets/permission_denied_dialog_content.h"

namespace tovrin {

// The key functions run before the base class is constructed, so they have to stay static and
// touch no member.
PermissionDeniedDialogContent::PermissionDeniedDialogContent(AppPermissionType type, QWidget* parent)
    : PermissionDialogContent(type, titleKey(type), descriptionKey(type), parent) {
    setObjectName(QStringLiteral("permissionDeniedDialogContent"));
}

QString PermissionDeniedDialogContent::titleKey(AppPermissionType type) {
    return type == AppPermissionType::camera ? QStringLiteral("cameraAccessRestricted")
                                             : QStringLiteral("photoLibraryAccessRestricted");
}

QString PermissionDeniedDialogContent::descriptionKey(AppPermissionType type) {
    return type == AppPermissionType::camera ? QStringLiteral("permissionNeededCamera")
                                             : QStringLiteral("permissionNeededPhotoLibrary");
}

} // namespace tovrin
