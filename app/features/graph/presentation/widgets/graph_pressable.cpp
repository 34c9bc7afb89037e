/*
 * Turns focus, hover and key events into the shading and the ring that a subclass draws by calling
 * paintInteraction(). The event handlers keep two flags, one for hover and one for keyboard focus,
 * and ask for a repaint when they set them; the pressed state is QAbstractButton's own.
 */
#include "features/graph/presentation/widgets/graph_pressable.h"

#include "core/presentation/widgets/widget_color_tokens.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace tovrin {

GraphPressable::GraphPressable(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
}

void GraphPressable::paintInteraction(QPainter& painter, const QPainterPath& shape) const {
    const AppColorTokens& tokens = widgetColorTokens(this);
    if (isDown() || m_hovered) {
        QColor shade = tokens.textPrimary;
        // Pressed wins over hovered: a button held down under the pointer gets the 0.12 shade
        // alone, not both added up.
        shade.setAlphaF(isDown() ? 0.12 : 0.05);
        painter.fillPath(shape, shade);
    }
    if (showsKeyboardFocus()) {
        // The ring's pen and empty brush must not carry over into what the subclass draws next
        // with the same painter.
        painter.save();
        painter.setPen(QPen(tokens.primary, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
        painter.restore();
    }
}

void GraphPressable::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        // Shown pressed until the key comes up; the click then reports pressed, released and clicked.
        event->accept();
        setDown(true);
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void GraphPressable::keyReleaseEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        event->accept();
        // A release whose press went to another widget finds this button up and clicks nothing.
        if (isDown()) {
            setDown(false);
            click();
        }
        return;
    }
    QAbstractButton::keyReleaseEvent(event);
}

void GraphPressable::focusInEvent(QFocusEvent* event) {
    // A mouse click or a plain setFocus() comes with another reason, so the button then has the
    // focus without the ring.
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
                      event->reason() == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
    update();
}

void GraphPressable::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

void GraphPressable::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void GraphPressable::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace tovrin
