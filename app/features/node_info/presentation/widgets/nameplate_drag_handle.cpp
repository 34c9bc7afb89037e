/*
 * Turns a left-button drag on a grid icon into start, move and end callbacks. m_dragging links the
 * three mouse handlers: a press sets it, moves are passed on while it is set, and a release clears
 * it. Positions are global, so the receiver can map them into its own coordinates wherever the
 * handle is.
 */
#include "features/node_info/presentation/widgets/nameplate_drag_handle.h"

#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"

#include <QHBoxLayout>
#include <QMouseEvent>

namespace tovrin {

NameplateDragHandle::NameplateDragHandle(Callbacks callbacks, QWidget* parent)
    : QWidget(parent), m_callbacks(std::move(callbacks)) {
    setObjectName(QStringLiteral("nameplateDragHandle"));
    setAccessibleName(tovrin::tr(QStringLiteral("nameplate.dragHandle")));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon =
        new CIcon(kIconSize, QStringLiteral("assets/icons/dots-grid.svg"), widgetColorTokens(this).textTertiary, this);
    // Lets presses on the icon reach the handle, which has the mouse handlers.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(icon);
    setFixedWidth(kIconSize);
    // Without a start callback there is nothing to drag, so the mouse passes through to whatever
    // lies beneath.
    if (!m_callbacks.onStart) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    } else {
        setCursor(Qt::OpenHandCursor);
    }
}

void NameplateDragHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_callbacks.onStart) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    event->accept();
    m_callbacks.onStart(event->globalPosition().toPoint());
}

void NameplateDragHandle::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging && m_callbacks.onMove) {
        m_callbacks.onMove(event->globalPosition().toPoint());
    }
}

void NameplateDragHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_dragging) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Cleared before onEnd runs, so the drag already counts as over inside the callback.
    m_dragging = false;
    if (m_callbacks.onEnd) {
        m_callbacks.onEnd(event->globalPosition().toPoint());
    }
}

} // namespace tovrin
