#pragma once

#include <QColor>
#include <QDialog>
#include <QPointer>

#include <functional>

namespace tovrin {

// A modal layer over a whole window: a barrier (dimmed or clear) that closes the route when clicked,
// and one panel placed by a placement function. It is a QDialog embedded in the window, so the
// controls inside close it through RouteCloser, Escape closes it, and it follows the window's size.
// It deletes itself once finished.
class OverlayRoute final : public QDialog {
    Q_OBJECT
public:
    // Where the panel goes in an overlay of the given size.
    using Placement = std::function<QRect(const QSize& overlaySize, const QWidget& panel)>;

    OverlayRoute(QWidget* window, QWidget* panel, Placement placement, QColor barrierColor, qreal panelCornerRadius,
                 int panelElevation);

    QWidget* panel() const { return m_panel; }
    // The control that takes the keyboard when the route shows (marked as focused, for the keyboard),
    // instead of the panel's first one.
    void setInitialFocus(QWidget* control) { m_initialFocus = control; }
    // Whether a click on the barrier closes the route (default true); a question that must be answered
    // turns it off.
    void setBarrierDismissible(bool dismissible) { m_barrierDismissible = dismissible; }
    bool isBarrierDismissible() const { return m_barrierDismissible; }
    QColor barrierColor() const { return m_barrierColor; }
    // Places the panel again (the window or the panel's content changed size).
    void relayout();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QWidget* nextFocusable(bool next) const;

    QPointer<QWidget> m_window;
    QWidget* m_panel;
    Placement m_placement;
    QColor m_barrierColor;
    qreal m_panelRadius;
    int m_panelElevation;
    QPointer<QWidget> m_focusBefore;
    QPointer<QWidget> m_initialFocus;
    bool m_pressedOnBarrier = false;
    bool m_barrierDismissible = true;
};

} // namespace tovrin
