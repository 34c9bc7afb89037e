/*
 * Builds a text label and an icon once, in the constructor, and sets them in a row that the
 * widget's layout keeps centred. Nothing is painted here; the two children draw themselves.
 */
#include "core/presentation/widgets/icons/text_with_icon.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tovrin {

TextWithIcon::TextWithIcon(const QString& text, const QString& assetPath, qreal iconSize, QWidget* parent)
    : QWidget(parent) {
    const AppColorTokens& tokens = widgetColorTokens(parent);
    const CTextStyle style = Font().w700().s18().white();

    m_label = new QLabel(text, this);
    m_label->setFont(style.toFont(font()));
    QPalette palette = m_label->palette();
    // The colour is dereferenced without a check, so the style built above has to carry one.
    palette.setColor(QPalette::WindowText, *style.color);
    m_label->setPalette(palette);
    // Inside a button the label would otherwise take the button's text role and colour.
    m_label->setForegroundRole(QPalette::WindowText);

    m_icon = new CIcon(iconSize, assetPath, tokens.onPrimary, this);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // This stretch and the one after the icon share the spare width equally; with only one of them
    // the pair would slide to an edge.
    layout->addStretch(1);
    layout->addWidget(m_label, 0, Qt::AlignVCenter);
    layout->addWidget(m_icon, 0, Qt::AlignVCenter);
    layout->addStretch(1);
}

} // namespace tovrin
