#pragma once

#include <QPainterPath>
#include <QRectF>

class QWidget;

namespace tovrin {

// The white face of a sheet: the whole widget with its top corners rounded and its bottom square, as
// the sheet runs on past the window's lower edge.
class SheetSurface {
public:
    SheetSurface() = delete;

    static QPainterPath outline(const QRectF& rect, qreal topCornerRadius);
    // Fills the widget's outline with the surface colour of its theme.
    static void paint(QWidget* widget, qreal topCornerRadius);
};

} // namespace tovrin
