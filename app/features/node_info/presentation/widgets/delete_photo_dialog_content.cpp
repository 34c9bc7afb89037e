/*
 * Gives the shared confirmation content its fixed name and the translated title and question for
 * deleting a photo.
 */
#include "features/node_info/presentation/widgets/delete_photo_dialog_content.h"

#include "core/util/translations.h"

namespace tovrin {

DeletePhotoDialogContent::DeletePhotoDialogContent(QWidget* parent)
    : ConfirmationDialogContent(QStringLiteral("deletePhoto"), tovrin::tr(QStringLiteral("deletePhoto")),
                                tovrin::tr(QStringLiteral("deletePhotoText")), parent) {}

} // namespace tovrin
