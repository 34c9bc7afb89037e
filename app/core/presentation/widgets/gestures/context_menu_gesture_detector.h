#pragma once

#include "core/presentation/widgets/gestures/tap_down_details.h"

#include <QWidget>

#include <functional>

namespace tovrin {

// Wraps a child and reports context-menu requests over it (a right click, the menu key) with the
// press position, leaving the child's own clicks alone. A child that shows its own context menu
// (a text field) keeps it.
class ContextMenuGestureDetector final : public QWidget {
    Q_OBJECT
public:
    using Callback = std::function<void(const TapDownDetails&)>;

    ContextMenuGestureDetector(Callback onContextMenu, QWidget* child, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    Callback m_onContextMenu;
    QWidget* m_child;
};

} // namespace tovrin
