#include "features/template/presentation/widgets/delete_template_dialogue_content_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {

DeleteTemplateDialogueContentWidget::DeleteTemplateDialogueContentWidget(const QString& templateName, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("deleteTemplateDialogContent"));
    // The dialog around it is named and described by these.
    setAccessibleName(tovrin::tr(QStringLiteral("deleteTemplate")));
    setAccessibleDescription(
        tovrin::tr(QStringLiteral("deleteTemplateText"), {{QStringLiteral("name"), templateName}}));
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(12);

    m_title = new QLabel(tovrin::tr(QStringLiteral("deleteTemplate")), this);
    m_title->setObjectName(QStringLiteral("deleteTemplateTitle"));
    m_title->setFont(Font().w700().s18().toFont());
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, tokens.textPrimary);
    m_title->setPalette(titlePalette);

    // The name is the user's text: shown as plain text, never as markup.
    m_text =
        new QLabel(tovrin::tr(QStringLiteral("deleteTemplateText"), {{QStringLiteral("name"), templateName}}), this);
    m_text->setObjectName(QStringLiteral("deleteTemplateText"));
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
