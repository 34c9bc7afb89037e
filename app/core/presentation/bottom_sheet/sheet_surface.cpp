/*
 * Fills a widget with the theme's surface colour in a shape rounded only at its top corners,
 * shared by the sheet panel and the input sheet.
 */
#include "core/presentation/bottom_sheet/sheet_surface.h"

#include "core/presentation/theme/app_color_tokens.h"

#include <QPainter>
#include <QWidget>

namespace tovrin {

QPainterPath SheetSurface::outline(const QRectF& r, qreal radius) {
    QPainterPath path;
    path.moveTo(r.left(), r.bottom() + 1);
    path.lineTo(r.left(), r.top() + radius);
    // Qt measures angles counter-clockwise from three o'clock, so 180 with a sweep of -90 runs
    // clockwise from the left edge to the top: with radius 16 at the origin, from (0, 16) to (16,
    // 0).
    path.arcTo(QRectF(r.left(), r.top(), 2 * radius, 2 * radius), 180, -90);
    path.lineTo(r.right() + 1 - radius, r.top());
    path.arcTo(QRectF(r.right() + 1 - 2 * radius, r.top(), 2 * radius, 2 * radius), 90, -90);
    path.lineTo(r.right() + 1, r.bottom() + 1);
    path.closeSubpath();
    return path;
}

void SheetSurface::paint(QWidget* widget, qreal topCornerRadius) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(outline(QRectF(widget->rect()), topCornerRadius), AppColorTokens::of(widget).surface);
}

} // namespace tovrin
