#pragma once

#include "core/presentation/widgets/dialogs/confirmation_dialog_content.h"

namespace tovrin {

// The text of a parameter's delete confirmation: the title above the centred question.
class DeleteParameterDialogueContentWidget final : public ConfirmationDialogContent {
    Q_OBJECT
public:
    explicit DeleteParameterDialogueContentWidget(QWidget* parent = nullptr);
};

} // namespace tovrin
