#pragma once

#include <QWidget>

class QAbstractScrollArea;
class QWheelEvent;

namespace tovrin {

// Hands mouse-wheel turns over its child to the page: the nearest enclosing vertically scrollable
// area scrolls by the wheel's vertical amount, and the child (a horizontal carousel, say) gets
// nothing. Touchpad and touch scrolling still reach the child.
class MouseWheelScrollBlocker final : public QWidget {
    Q_OBJECT
public:
    explicit MouseWheelScrollBlocker(QWidget* child, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    // The area a wheel turn would scroll now, or null.
    QAbstractScrollArea* enclosingVerticalScrollArea() const;
    // Whether a wheel event comes from a mouse wheel rather than a touchpad or a touch screen.
    static bool isMouseWheel(const QWheelEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QObject* object);
    bool redirect(QWheelEvent* event);

    QWidget* m_child;
};

} // namespace tovrin
