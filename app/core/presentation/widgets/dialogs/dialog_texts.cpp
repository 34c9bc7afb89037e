/*
 * Builds the title and explanation labels through one shared helper, which differ just in font and
 * in the colour token taken from the parent.
 */
#include "core/presentation/widgets/dialogs/dialog_texts.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/widget_color_tokens.h"

#include <QLabel>

namespace tovrin {

namespace {

QLabel* centredDialogLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // palette() hands out a read-only reference, so a copy is changed and set back. The colour is
    // fixed when the label is built, not looked up at each paint.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace

QLabel* dialogTitleLabel(const QString& text, QWidget* parent) {
    return centredDialogLabel(text, Font().w700().s18().toFont(), widgetColorTokens(parent).textPrimary, parent);
}

QLabel* dialogTextLabel(const QString& text, QWidget* parent) {
    return centredDialogLabel(text, Font().w400().s14().h15().toFont(), widgetColorTokens(parent).textSecondary,
                              parent);
}

} // namespace tovrin
