#pragma once

#include "core/presentation/widgets/gestures/tap_down_details.h"
#include "core/util/scheduler.h"

#include <QPoint>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

namespace tovrin {

// Wraps a child and reports context-menu requests over it with the press position: a right click,
// the menu key, and a long press of the primary button anywhere over the child or its descendants.
// The child's own clicks stay its own; only the release that ends a long press is taken from it, so
// a long press never also counts as a tap. A child that shows its own context menu (a text field)
// keeps it.
class ContextMenuGestureDetector final : public QWidget {
    Q_OBJECT
public:
    using Callback = std::function<void(const TapDownDetails&)>;

    static constexpr std::chrono::milliseconds kLongPressDelay{500};

    // Without a scheduler the long press is timed by the application's.
    ContextMenuGestureDetector(Callback onContextMenu, QWidget* child, QWidget* parent = nullptr,
                               std::shared_ptr<Scheduler> scheduler = nullptr);

    QWidget* child() const { return m_child; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QWidget* widget);
    void report(QPoint globalPosition);

    Callback m_onContextMenu;
    QWidget* m_child;
    std::shared_ptr<Scheduler> m_scheduler;
    Timer m_longPressTimer;
    QPoint m_pressPosition;
    bool m_pressed = false;
    bool m_longPressed = false;
};

} // namespace tovrin
