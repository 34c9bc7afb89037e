/*
 * Passes a fixed name and two translated texts, title then question, to the shared confirmation
 * content, which does the rest.
 */
#include "features/node_info/presentation/widgets/delete_parameter_dialogue_content_widget.h"

#include "core/util/translations.h"

namespace tovrin {

DeleteParameterDialogueContentWidget::DeleteParameterDialogueContentWidget(QWidget* parent)
    : ConfirmationDialogContent(QStringLiteral("deleteParameter"), tovrin::tr(QStringLiteral("deleteParameter")),
                                tovrin::tr(QStringLiteral("deleteParameterText")), parent) {}

} // namespace tovrin
