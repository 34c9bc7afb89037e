/*
 * Shows one SVG file in a fixed square and leaves loading, fitting and tinting to SvgIconRenderer
 * at each paint. The setters just schedule a repaint, as the widget's size does not depend on the
 * file or tint.
 */
#include "core/presentation/widgets/icons/c_icon.h"

#include "core/presentation/widgets/icons/svg_icon_renderer.h"

#include <QPainter>

#include <cmath>

namespace tovrin {

CIcon::CIcon(qreal size, QString assetPath, std::optional<QColor> tint, QWidget* parent)
    : QWidget(parent), m_size(std::max<qreal>(0, size)), m_assetPath(std::move(assetPath)), m_tint(std::move(tint)) {
    // Rounding up keeps a fractional icon whole: size 15.5 gets a 16-pixel widget and is drawn in
    // 15.5.
    const int side = static_cast<int>(std::ceil(m_size));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
}

void CIcon::setTint(std::optional<QColor> tint) {
    m_tint = std::move(tint);
    update();
}

void CIcon::setAssetPath(QString assetPath) {
    m_assetPath = std::move(assetPath);
    update();
}

QSize CIcon::sizeHint() const {
    const int side = static_cast<int>(std::ceil(m_size));
    return QSize(side, side);
}

void CIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    SvgIconRenderer::paint(painter, m_assetPath, QRectF(0, 0, m_size, m_size), m_tint);
}

} // namespace tovrin
