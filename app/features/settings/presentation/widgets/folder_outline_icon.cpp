/*
 * Paints a folder outline with QPainter, as a stroked path with no fill, in a colour fixed at
 * construction. The size given there only feeds the size hint; painting follows the widget's
 * actual rectangle.
 */
#include "features/settings/presentation/widgets/folder_outline_icon.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tovrin {

FolderOutlineIcon::FolderOutlineIcon(qreal size, QColor color, QWidget* parent)
    : QWidget(parent), m_size(size), m_color(std::move(color)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize FolderOutlineIcon::sizeHint() const {
    // Rounds up so that a fractional size is not cut off: 20.5 asks for 21.
    const int side = static_cast<int>(std::ceil(m_size));
    return {side, side};
}

void FolderOutlineIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 24-unit grid like the icon files, then scaled to the widget.
    const qreal side = std::min(width(), height());
    // Centres the square drawing in a widget of another shape: at 30 by 20 the side is 20 and the
    // offset is 5 across and 0 down.
    painter.translate((width() - side) / 2.0, (height() - side) / 2.0);
    painter.scale(side / 24.0, side / 24.0);
    QPainterPath path;
    path.moveTo(2.5, 7);
    path.quadTo(2.5, 4.5, 5, 4.5);
    path.lineTo(9, 4.5);
    path.lineTo(11, 7);
    path.lineTo(19, 7);
    path.quadTo(21.5, 7, 21.5, 9.5);
    path.lineTo(21.5, 17);
    path.quadTo(21.5, 19.5, 19, 19.5);
    path.lineTo(5, 19.5);
    path.quadTo(2.5, 19.5, 2.5, 17);
    path.closeSubpath();
    // The pen is scaled with the grid, so at a side of 20 the line is 1.8 * 20 / 24 = 1.5 wide.
    QPen pen(m_color, 1.8);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.drawLine(QPointF(2.5, 10), QPointF(21.5, 10));
}

} // namespace tovrin
