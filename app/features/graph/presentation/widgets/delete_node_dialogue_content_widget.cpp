/*
 * Lays out a title label above a warning label for the delete confirmation. The widget's
 * accessible name and description use the same translation keys as the two labels, so what is
 * announced and what is shown change together.
 */
#include "features/graph/presentation/widgets/delete_node_dialogue_content_widget.h"

#include "core/presentation/widgets/dialogs/dialog_texts.h"
#include "core/util/translations.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {

DeleteNodeDialogueContentWidget::DeleteNodeDialogueContentWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QString::fromLatin1(GraphSemanticsIds::kDeleteDialogContent));
    // The dialog around it is named and described by these.
    setAccessibleName(tovrin::tr(QStringLiteral("delete")));
    setAccessibleDescription(tovrin::tr(QStringLiteral("deleteNodeText")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(12);

    // Both labels get this widget as parent, which owns them; the members are plain pointers,
    // valid as long as the widget lives.
    m_title = dialogTitleLabel(tovrin::tr(QStringLiteral("delete")), this);
    m_title->setObjectName(QStringLiteral("deleteNodeTitle"));

    m_text = dialogTextLabel(tovrin::tr(QStringLiteral("deleteNodeText")), this);
    m_text->setObjectName(QStringLiteral("deleteNodeText"));

    layout->addWidget(m_title);
    layout->addWidget(m_text);
}

} // namespace tovrin
