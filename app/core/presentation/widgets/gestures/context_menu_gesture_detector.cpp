#include "core/presentation/widgets/gestures/context_menu_gesture_detector.h"

#include "core/util/uncaught_error.h"

#include <QContextMenuEvent>
#include <QVBoxLayout>

namespace tovrin {

ContextMenuGestureDetector::ContextMenuGestureDetector(Callback onContextMenu, QWidget* child, QWidget* parent)
    : QWidget(parent), m_onContextMenu(std::move(onContextMenu)), m_child(child) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_child != nullptr) {
        layout->addWidget(m_child);
    }
}

void ContextMenuGestureDetector::contextMenuEvent(QContextMenuEvent* event) {
    if (!m_onContextMenu) {
        event->ignore();
        return;
    }
    event->accept();
    // The menu key has no pointer position: open the menu at the middle of the widget instead.
    const QPoint global = event->reason() == QContextMenuEvent::Keyboard
                              ? mapToGlobal(QPoint(width() / 2, height() / 2))
                              : event->globalPos();
    const TapDownDetails details{global};
    runGuarded(QStringLiteral("ContextMenuGestureDetector"), [&] { m_onContextMenu(details); });
}

} // namespace tovrin
