/*
 * Filters wheel events on the child and its descendants and replays their vertical part on the
 * scroll bar of an enclosing area. Each wheel event is first classified: touchpad and touch events
 * pass through untouched, while mouse turns are consumed even when no area can take them. The
 * target is searched for anew on every turn, so changes in the page's layout or scroll range count
 * at once.
 */
#include "core/presentation/widgets/gestures/mouse_wheel_scroll_blocker.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QChildEvent>
#include <QInputDevice>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace tovrin {

MouseWheelScrollBlocker::MouseWheelScrollBlocker(QWidget* child, QWidget* parent) : QWidget(parent), m_child(child) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_child != nullptr) {
        layout->addWidget(m_child);
        watch(m_child);
    }
}

void MouseWheelScrollBlocker::watch(QObject* object) {
    // The deepest widget under the pointer gets the wheel first, so every descendant is watched, also
    // those added later.
    object->installEventFilter(this);
    for (QObject* child : object->children()) {
        watch(child);
    }
}

bool MouseWheelScrollBlocker::isMouseWheel(const QWheelEvent& event) {
    // The phase is tested first, so an event that carries a scroll phase is refused whatever its
    // device says. Without a phase the device type decides, and an event with no device counts as
    // a wheel.
    if (event.phase() != Qt::NoScrollPhase) {
        return false; // touchpads report gesture phases, wheels do not
    }
    const QInputDevice* device = event.device();
    if (device == nullptr) {
        return true;
    }
    const QInputDevice::DeviceType type = device->type();
    return type != QInputDevice::DeviceType::TouchPad && type != QInputDevice::DeviceType::TouchScreen;
}

// The search starts at the parent, so scroll areas inside the child are not candidates. Areas
// whose vertical bar is switched off, or whose range is empty (minimum and maximum both 0, say),
// are passed over in favour of one further out.
QAbstractScrollArea* MouseWheelScrollBlocker::enclosingVerticalScrollArea() const {
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(w);
        if (area == nullptr || area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) {
            continue;
        }
        const QScrollBar* bar = area->verticalScrollBar();
        if (bar != nullptr && bar->maximum() > bar->minimum()) {
            return area;
        }
    }
    return nullptr;
}

bool MouseWheelScrollBlocker::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ChildAdded) {
        watch(static_cast<QChildEvent*>(event)->child());
    } else if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (isMouseWheel(*wheel)) {
            return redirect(wheel);
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool MouseWheelScrollBlocker::redirect(QWheelEvent* event) {
    event->accept();
    QAbstractScrollArea* area = enclosingVerticalScrollArea();
    // A purely sideways turn ends here as well.
    if (area == nullptr || (event->angleDelta().y() == 0 && event->pixelDelta().y() == 0)) {
        return true; // nothing to hand the turn to: the child must not page either
    }
    // Turning the wheel over the area's scroll bar is what a wheel over the page does.
    QScrollBar* bar = area->verticalScrollBar();
    // The horizontal part is dropped: an angle delta of (30, 120) goes on as (0, 120). The
    // position is mapped into the bar's own coordinates, as its handler expects.
    QWheelEvent forwarded(bar->mapFromGlobal(event->globalPosition().toPoint()), event->globalPosition(),
                          QPoint(0, event->pixelDelta().y()), QPoint(0, event->angleDelta().y()), event->buttons(),
                          event->modifiers(), Qt::NoScrollPhase, event->inverted(),
                          Qt::MouseEventSynthesizedByApplication, event->pointingDevice());
    // sendEvent delivers before it returns, so the event can live on the stack.
    QApplication::sendEvent(bar, &forwarded);
    return true;
}

} // namespace tovrin
