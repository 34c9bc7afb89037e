#include "features/node_info/presentation/widgets/delete_parameter_dialogue_content_widget.h"

#include "core/presentation/widgets/dialogs/dialog_texts.h"
#include "core/util/translations.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {

DeleteParameterDialogueContentWidget::DeleteParameterDialogueContentWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("deleteParameterDialogContent"));
    // The dialog around it is named and described by these.
    setAccessibleName(tovrin::tr(QStringLiteral("deleteParameter")));
    setAccessibleDescription(tovrin::tr(QStringLiteral("deleteParameterText")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(12);

    m_title = dialogTitleLabel(tovrin::tr(QStringLiteral("deleteParameter")), this);
    m_title->setObjectName(QStringLiteral("deleteParameterTitle"));
    m_text = dialogTextLabel(tovrin::tr(QStringLiteral("deleteParameterText")), this);
    m_text->setObjectName(QStringLiteral("deleteParameterText"));

    layout->addWidget(m_title);
    layout->addWidget(m_text);
}

} // namespace tovrin
