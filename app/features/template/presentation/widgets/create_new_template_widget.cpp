/*
 * Builds the create button: the base class gets the translated label and the callback, and this
 * constructor supplies the look, a centred row with a plus icon and the label.
 */
#include "features/template/presentation/widgets/create_new_template_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/template/presentation/widgets/template_semantics_ids.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tovrin {

CreateNewTemplateWidget::CreateNewTemplateWidget(std::function<void()> onCreate, QWidget* parent)
    : InkButton(tovrin::tr(QStringLiteral("createNewTemplate")), std::move(onCreate), parent) {
    setObjectName(QString::fromLatin1(TemplateSemanticsIds::kCreateNewTemplateButton));
    // The visible text sits in a child label, so the button itself is given the same words for
    // screen readers.
    setAccessibleName(label());
    const AppColorTokens& tokens = widgetColorTokens(parent);
    setFillColor(tokens.primary);
    setContentColor(tokens.onPrimary);

    auto* row = new QWidget();
    QPalette rowPalette = row->palette();
    // The on-primary colour is set on the row as well as on the label, so text in the row
    // contrasts with the primary fill.
    rowPalette.setColor(QPalette::WindowText, tokens.onPrimary);
    row->setPalette(rowPalette);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // This stretch and the equal one after the label share the spare width, which keeps icon and
    // text together in the middle.
    layout->addStretch(1);
    layout->addWidget(new CIcon(20, QStringLiteral("assets/icons/plus.svg"), tokens.onPrimary, row));
    auto* text = new QLabel(label(), row);
    text->setFont(Font().w700().s14().toFont());
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, tokens.onPrimary);
    text->setPalette(palette);
    text->setForegroundRole(QPalette::WindowText);
    layout->addWidget(text);
    layout->addStretch(1);
    setChild(row);
}

} // namespace tovrin
