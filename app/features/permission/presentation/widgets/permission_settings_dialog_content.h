#pragma once

#include "features/permission/presentation/widgets/permission_dialog_content.h"

namespace tovrin {

// The body of the dialog shown after a permanent refusal or a restriction: the title and how to turn
// the permission on in the system settings.
class PermissionSettingsDialogContent final : public PermissionDialogContent {
    Q_OBJECT
public:
    explicit PermissionSettingsDialogContent(AppPermissionType type, QWidget* parent = nullptr);

    static QString titleKey(AppPermissionType type);
    static QString descriptionKey(AppPermissionType type);
};

} // namespace tovrin
