#pragma once

#include "core/presentation/state/variant_state.h"
#include "features/permission/domain/entities/app_permission_type.h"

#include <QString>
#include <QStringList>

namespace tovrin {

struct ImagePickerInitial {
    bool operator==(const ImagePickerInitial&) const = default;
};
// The picker is open.
struct ImagePickerPicking {
    bool operator==(const ImagePickerPicking&) const = default;
};
// Validated files picked on a first pick (still where the user keeps them).
struct ImagePickerPicked {
    QStringList files;
    bool operator==(const ImagePickerPicked&) const = default;
};
// The same, on a later pick.
struct ImagePickerPickedAgain {
    QStringList files;
    bool operator==(const ImagePickerPickedAgain&) const = default;
};
// The user picked nothing.
struct ImagePickerCanceled {
    bool operator==(const ImagePickerCanceled&) const = default;
};
// The picked files copied into the images folder: the copies' absolute paths, in order.
struct ImagePickerSaved {
    QStringList files;
    bool operator==(const ImagePickerSaved&) const = default;
};
// Stored files deleted.
struct ImagePickerDeleted {
    bool operator==(const ImagePickerDeleted&) const = default;
};
// A pick, save or delete failed.
struct ImagePickerError {
    QString message;
    bool operator==(const ImagePickerError&) const = default;
};
struct ImagePickerPermissionDenied {
    AppPermissionType permissionType = AppPermissionType::photoLibrary;
    bool operator==(const ImagePickerPermissionDenied&) const = default;
};
// Refused for good, or restricted: only the system settings can change it.
struct ImagePickerPermissionPermanentlyDenied {
    AppPermissionType permissionType = AppPermissionType::photoLibrary;
    bool operator==(const ImagePickerPermissionPermanentlyDenied&) const = default;
};

// Where picking photos stands: picking, picked, copied into the images folder, deleted, or refused.
class ImagePickerState
    : public VariantState<ImagePickerInitial, ImagePickerPicking, ImagePickerPicked, ImagePickerPickedAgain,
                          ImagePickerCanceled, ImagePickerSaved, ImagePickerDeleted, ImagePickerError,
                          ImagePickerPermissionDenied, ImagePickerPermissionPermanentlyDenied> {
public:
    using VariantState::VariantState;

    // The picked files of a picked state (first or later pick); empty in any other state.
    QStringList pickedFiles() const;

    QString toString() const;
};

} // namespace tovrin
