#pragma once

#include "features/permission/presentation/widgets/permission_dialog_content.h"

namespace tovrin {

// The body of the dialog shown after a plain refusal: the title and why the permission is needed.
class PermissionDeniedDialogContent final : public PermissionDialogContent {
    Q_OBJECT
public:
    explicit PermissionDeniedDialogContent(AppPermissionType type, QWidget* parent = nullptr);

    static QString titleKey(AppPermissionType type);
    static QString descriptionKey(AppPermissionType type);
};

} // namespace tovrin
