/*
 * Lets QLineEdit draw its text and background, then strokes a rounded outline over them. The
 * constructor sets the fixed height, font and palette once, while the outline's colour is asked
 * for on each paint and so follows the error flag.
 */
#include "core/presentation/widgets/outlined_line_edit.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/widget_color_tokens.h"

#include <QPainter>

namespace tovrin {

namespace {

constexpr int kOutlinedFieldHeight = 48;
constexpr qreal kOutlinedFieldRadius = 8;

} // namespace

OutlinedLineEdit::OutlinedLineEdit(Outline outline, QWidget* parent) : QLineEdit(parent), m_outline(outline) {
    // The outline drawn in paintEvent() takes the place of the native frame.
    setFrame(false);
    setFixedHeight(kOutlinedFieldHeight);
    setTextMargins(12, 0, 12, 0);
    setFont(Font().w400().s16().toFont(font()));
    const AppColorTokens& tokens = widgetColorTokens(parent);
    QPalette p = palette();
    p.setColor(QPalette::Text, tokens.textPrimary);
    p.setColor(QPalette::Base, tokens.surface);
    p.setColor(QPalette::Highlight, tokens.primary);
    p.setColor(QPalette::HighlightedText, tokens.onPrimary);
    setPalette(p);
}

void OutlinedLineEdit::setInError(bool inError) {
    if (m_inError != inError) {
        m_inError = inError;
        update();
    }
}

void OutlinedLineEdit::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    // Two wide only when the option, the error and the focus all hold.
    const qreal width = m_outline.thickerWhenFocusedInError && m_inError && hasFocus() ? 2 : 1;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_outline.color(this, m_inError), width));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so half its width, 0.5 or 1, is taken off each side; otherwise
    // the outer half would be clipped at the widget's edge.
    const qreal inset = width / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kOutlinedFieldRadius,
                            kOutlinedFieldRadius);
}

} // namespace tovrin
