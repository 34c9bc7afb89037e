/*
 * Draws one dot per photo in a centred row. setCount() stores the numbers and asks for a new
 * layout and a repaint; paintEvent() takes the row's width from sizeHint().
 */
#include "core/presentation/image_viewer/image_viewer_dots_indicator.h"

#include <QPainter>

namespace tovrin {

ImageViewerDotsIndicator::ImageViewerDotsIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("imageViewerDots"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(kCurrentDot);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ImageViewerDotsIndicator::setCount(int count, int current) {
    if (count == m_count && current == m_current) {
        return;
    }
    m_count = count;
    m_current = current;
    updateGeometry();
    update();
}

QSize ImageViewerDotsIndicator::sizeHint() const {
    // Five photos need 5 * 8 + 4 * 6 = 64; max() keeps an empty row at 0 instead of -6.
    return {m_count * kCurrentDot + std::max(0, m_count - 1) * kSpacing, kCurrentDot};
}

void ImageViewerDotsIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double rowWidth = sizeHint().width();
    double x = (width() - rowWidth) / 2;
    const double middle = height() / 2.0;
    for (int i = 0; i < m_count; ++i) {
        const bool current = i == m_current;
        const double diameter = current ? kCurrentDot : kOtherDot;
        painter.setBrush(current ? QColor(255, 255, 255) : QColor(255, 255, 255, 102));
        // The small dots get a slot of the large size too, so the row keeps still when the current
        // one changes.
        painter.drawEllipse(QPointF(x + kCurrentDot / 2.0, middle), diameter / 2, diameter / 2);
        x += kCurrentDot + kSpacing;
    }
}

} // namespace tovrin
