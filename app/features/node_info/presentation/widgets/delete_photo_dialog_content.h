#pragma once

#include "core/presentation/widgets/dialogs/confirmation_dialog_content.h"

namespace tovrin {

// The text of a photo's delete confirmation: the title above the centred question.
class DeletePhotoDialogContent final : public ConfirmationDialogContent {
    Q_OBJECT
public:
    explicit DeletePhotoDialogContent(QWidget* parent = nullptr);
};

} // namespace tovrin
