/*
 * Renders an SVG stretched over the whole square into an off-screen image, recolours it there and
 * draws the result. The file is resolved and parsed again at each paint, without the renderer
 * cache the other icons share.
 */
#include "core/presentation/widgets/icons/scaled_icon.h"

#include "core/presentation/widgets/icons/svg_icon_renderer.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace tovrin {

ScaledIcon::ScaledIcon(int size, QString assetPath, QColor tint, QWidget* parent)
    : QWidget(parent), m_size(size), m_assetPath(std::move(assetPath)), m_tint(std::move(tint)) {
    setFixedSize(size, size);
}

void ScaledIcon::paintEvent(QPaintEvent*) {
    const QString file = SvgIconRenderer::resolveAssetPath(m_assetPath);
    if (file.isEmpty()) {
        return;
    }
    QSvgRenderer renderer(file);
    if (!renderer.isValid()) {
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // The image is sized in device pixels to stay sharp: size 48 at ratio 1.5 gives 72 by 72,
    // still addressed as 48 by 48.
    QImage image(QSize(m_size, m_size) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        QPainter imagePainter(&image);
        imagePainter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&imagePainter, QRectF(0, 0, m_size, m_size));
        // SourceIn keeps the alpha already drawn and replaces the colour, which would tint the
        // background too if done directly on the widget.
        imagePainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        imagePainter.fillRect(QRectF(0, 0, m_size, m_size), m_tint);
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), image);
}

} // namespace tovrin
