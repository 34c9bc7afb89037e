/*
 * Picks the translation keys of the dialog that points to the system settings, again by permission
 * type; titles match those of the plain-refusal dialog and only the descriptions differ.
 */
#include "features/permission/presentation/widgets/permission_settings_dialog_content.h"

namespace tovrin {

// Both key functions are evaluated before the base class exists, which is why they are static.
PermissionSettingsDialogContent::PermissionSettingsDialogContent(AppPermissionType type, QWidget* parent)
    : PermissionDialogContent(type, titleKey(type), descriptionKey(type), parent) {
    setObjectName(QStringLiteral("permissionSettingsDialogContent"));
}

QString PermissionSettingsDialogContent::titleKey(AppPermissionType type) {
    return type == AppPermissionType::camera ? QStringLiteral("cameraAccessRestricted")
                                             : QStringLiteral("photoLibraryAccessRestricted");
}

QString PermissionSettingsDialogContent::descriptionKey(AppPermissionType type) {
    return type == AppPermissionType::camera ? QStringLiteral("cameraAccessRestrictedDescription")
                                             : QStringLiteral("photoLibraryAccessRestrictedDescription");
}

} // namespace tovrin
