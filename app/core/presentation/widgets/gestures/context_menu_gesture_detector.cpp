/*
 * Watches mouse events of its whole widget subtree through an event filter and turns a
 * context-menu event or a held left press into one callback with a screen position. A press starts
 * a timer; a drag, a release or a context-menu event cancels it. If the timer fires first, the
 * callback runs and the release that follows is swallowed. m_pressed means a press is still
 * waiting or held, and m_longPressed means its release must not reach the child.
 */
#include "core/presentation/widgets/gestures/context_menu_gesture_detector.h"

#include "core/presentation/bottom_sheet/bottom_sheet_service.h"
#include "core/util/uncaught_error.h"

#include <QAbstractButton>
#include <QApplication>
#include <QChildEvent>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace tovrin {

ContextMenuGestureDetector::ContextMenuGestureDetector(Callback onContextMenu, QWidget* child, QWidget* parent,
                                                       std::shared_ptr<Scheduler> scheduler)
    : QWidget(parent), m_onContextMenu(std::move(onContextMenu)), m_child(child),
      m_scheduler(scheduler ? std::move(scheduler) : BottomSheetService::scheduler()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_child != nullptr) {
        layout->addWidget(m_child);
    }
    // This comes after the child is in the layout, so the child and its descendants are covered,
    // and the detector itself is watched for presses and new children.
    watch(this);
}

// Installing the same filter twice on an object does not double it, so a subtree may be watched
// again.
void ContextMenuGestureDetector::watch(QWidget* widget) {
    widget->installEventFilter(this);
    for (QWidget* descendant : widget->findChildren<QWidget*>()) {
        descendant->installEventFilter(this);
    }
}

void ContextMenuGestureDetector::report(QPoint globalPosition) {
    const TapDownDetails details{globalPosition};
    runGuarded(QStringLiteral("ContextMenuGestureDetector"), [&] { m_onContextMenu(details); });
}

void ContextMenuGestureDetector::contextMenuEvent(QContextMenuEvent* event) {
    if (!m_onContextMenu) {
        // Without a callback the event is left to travel on to the parent widget.
        event->ignore();
        return;
    }
    event->accept();
    // Ending the wait here keeps a held press from reporting a second time.
    m_pressed = false;
    m_longPressTimer.cancel();
    // The menu key has no pointer position: open the menu at the middle of the widget instead.
    report(event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(QPoint(width() / 2, height() / 2))
                                                          : event->globalPos());
}

bool ContextMenuGestureDetector::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ChildAdded: {
        // Widgets added later (a summary line, a thumbnail) are watched too.
        auto* added = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child());
        if (added != nullptr) {
            watch(added);
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !m_onContextMenu) {
            break;
        }
        // A press the child ignored reaches its parents too: one press, one wait.
        const QPoint global = mouse->globalPosition().toPoint();
        if (m_pressed && global == m_pressPosition) {
            break;
        }
        m_pressed = true;
        m_longPressed = false;
        m_pressPosition = global;
        m_longPressTimer = m_scheduler->singleShot(kLongPressDelay, [this] {
            if (m_pressed) {
                // Set before the callback runs, so a release that arrives while the callback is
                // still running, as in a menu's own event loop, is already treated as the end of a
                // long press.
                m_longPressed = true;
                report(m_pressPosition);
            }
        });
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The distance is horizontal plus vertical: with a start distance of 10, a move of 6 and 4
        // is a drag. Once the long press has fired, movement no longer matters and its release is
        // still swallowed.
        if (m_pressed && !m_longPressed &&
            (mouse->globalPosition().toPoint() - m_pressPosition).manhattanLength() >=
                QApplication::startDragDistance()) {
            // A drag, not a press held in place.
            m_pressed = false;
            m_longPressTimer.cancel();
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) {
            break;
        }
        m_pressed = false;
        m_longPressTimer.cancel();
        if (m_longPressed) {
            // The release that ends a long press taps nothing.
            m_longPressed = false;
            // The button does not see the release, so it would stay drawn as pressed;
            // setDown(false) raises it without a click.
            if (auto* button = qobject_cast<QAbstractButton*>(watched)) {
                button->setDown(false);
            }
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tovrin
