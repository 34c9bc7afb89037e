/*
 * Builds the body of the delete confirmation, a title above a question with the template's name
 * filled in. The same two texts also serve as accessible name and description, so a screen reader
 * gets what the labels show.
 */
#include "features/template/presentation/widgets/delete_template_dialogue_content_widget.h"

#include "core/presentation/widgets/dialogs/dialog_texts.h"
#include "core/util/translations.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {

DeleteTemplateDialogueContentWidget::DeleteTemplateDialogueContentWidget(const QString& templateName, QWidget* parent)
    : QWidget(parent) {
    // A default that the opener may replace: TemplateActionsInteractor sets its own object name
    // after construction.
    setObjectName(QStringLiteral("deleteTemplateDialogContent"));
    // The dialog around it is named and described by these.
    setAccessibleName(tovrin::tr(QStringLiteral("deleteTemplate")));
    setAccessibleDescription(
        tovrin::tr(QStringLiteral("deleteTemplateText"), {{QStringLiteral("name"), templateName}}));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(12);

    m_title = dialogTitleLabel(tovrin::tr(QStringLiteral("deleteTemplate")), this);
    m_title->setObjectName(QStringLiteral("deleteTemplateTitle"));

    // The name replaces the name placeholder of the translation, so each language can put it where
    // its grammar needs it.
    m_text = dialogTextLabel(tovrin::tr(QStringLiteral("deleteTemplateText"), {{QStringLiteral("name"), templateName}}),
                             this);
    m_text->setObjectName(QStringLiteral("deleteTemplateText"));

    layout->addWidget(m_title);
    layout->addWidget(m_text);
}

} // namespace tovrin
