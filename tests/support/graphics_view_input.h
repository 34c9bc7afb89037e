#pragma once

#include <QCoreApplication>
#include <QGraphicsItem>
#include <QGraphicsView>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

namespace tovrin::test {

// Pointer input for the items of a graphics view, sent to the view's window as the window system
// delivers it: the view finds what lies under the pointer itself, as it does for a person.

// A point of the view's viewport, in the view's window.
inline QPoint windowPointOf(const QGraphicsView* view, const QPointF& viewportPoint) {
    return view->viewport()->mapTo(view->window(), viewportPoint.toPoint());
}

// Where the view shows the centre of the item now, in its viewport.
inline QPointF viewportCentreOf(const QGraphicsView* view, const QGraphicsItem* item) {
    return QPointF(view->mapFromScene(item->mapToScene(item->boundingRect().center())));
}

// Where the view shows the centre of the item now, in the view's window.
inline QPoint windowCentreOf(const QGraphicsView* view, const QGraphicsItem* item) {
    return windowPointOf(view, viewportCentreOf(view, item));
}

inline void clickInWindowOf(const QGraphicsView* view, const QPoint& windowPoint,
                            Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(view->window()->windowHandle(), button, {}, windowPoint);
}

inline void doubleClickInWindowOf(const QGraphicsView* view, const QPoint& windowPoint) {
    QTest::mouseDClick(view->window()->windowHandle(), Qt::LeftButton, {}, windowPoint);
}

// A trackpad's two-finger scroll over the middle of the viewport: a pixel delta and no wheel angle.
inline void trackpadScroll(QGraphicsView* view, const QPoint& pixels) {
    const QPointF middle(view->viewport()->width() / 2.0, view->viewport()->height() / 2.0);
    QWheelEvent event(middle, QPointF(view->viewport()->mapToGlobal(middle.toPoint())), pixels, QPoint(), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view->viewport(), &event);
}

} // namespace tovrin::test
