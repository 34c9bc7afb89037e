#include "features/graph/presentation/widgets/delete_node_dialogue_content_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/widget_color_tokens.h"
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
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(12);

    m_title = new QLabel(tovrin::tr(QStringLiteral("delete")), this);
    m_title->setObjectName(QStringLiteral("deleteNodeTitle"));
    m_title->setFont(Font().w700().s18().toFont());
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, tokens.textPrimary);
    m_title->setPalette(titlePalette);

    m_text = new QLabel(tovrin::tr(QStringLiteral("deleteNodeText")), this);
    m_text->setObjectName(QStringLiteral("deleteNodeText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(Font().w400().s14().h15().toFont());
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    QPalette textPalette = m_text->palette();
    textPalette.setColor(QPalette::WindowText, tokens.textSecondary);
    m_text->setPalette(textPalette);

    layout->addWidget(m_title);
    layout->addWidget(m_text);
}

} // namespace tovrin
