/*
 * Paints a widget's picture with the current opacity, scale, offsets and height share. The setters
 * store a value and go through changed(), which switches the effect on or off and asks for a
 * repaint; draw() then reads the stored values. The widget owns the effect that on() installs, so
 * a pointer to it lasts only until the widget is deleted or given another effect.
 */
#include "features/project_sharing/presentation/widgets/sharing_transform_effect.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

namespace tovrin {

SharingTransformEffect::SharingTransformEffect(QObject* parent) : QGraphicsEffect(parent) {}

SharingTransformEffect* SharingTransformEffect::on(QWidget* target) {
    if (target == nullptr) {
        return nullptr;
    }
    if (QGraphicsEffect* existing = target->graphicsEffect()) {
        return qobject_cast<SharingTransformEffect*>(existing);
    }
    auto* effect = new SharingTransformEffect(target);
    target->setGraphicsEffect(effect);
    return effect;
}

void SharingTransformEffect::setOpacity(qreal opacity) {
    m_opacity = std::clamp<qreal>(opacity, 0, 1);
    changed();
}

void SharingTransformEffect::setScale(qreal scale) {
    m_scale = std::max<qreal>(scale, 0);
    changed();
}

void SharingTransformEffect::setOffsetX(qreal pixels) {
    m_offsetX = pixels;
    changed();
}

void SharingTransformEffect::setOffsetYFactor(qreal factor) {
    m_offsetYFactor = factor;
    changed();
}

void SharingTransformEffect::setHeightFactor(qreal factor) {
    m_heightFactor = std::clamp<qreal>(factor, 0, 1);
    changed();
}

void SharingTransformEffect::reset() {
    m_opacity = 1;
    m_scale = 1;
    m_offsetX = 0;
    m_offsetYFactor = 0;
    m_heightFactor = 1;
    changed();
}

// Scale and offsets are compared exactly, so an animation has to end on precisely 1 and 0, or call
// reset(), for the effect to switch off; a scale of 0.999 keeps it drawing.
bool SharingTransformEffect::isNeutral() const {
    return m_opacity >= 1 && m_scale == 1 && m_offsetX == 0 && m_offsetYFactor == 0 && m_heightFactor >= 1;
}

void SharingTransformEffect::changed() {
    // A neutral effect is switched off, so that a finished entrance leaves no off-screen pass behind.
    setEnabled(!isNeutral());
    update();
}

QRectF SharingTransformEffect::boundingRectFor(const QRectF& sourceRect) const {
    // Room for the slide and the sideways shake, both ways, so no part of the moved picture is cut.
    const qreal dy = std::abs(m_offsetYFactor) * sourceRect.height();
    const qreal dx = std::abs(m_offsetX);
    return sourceRect.adjusted(-dx, -dy, dx, dy);
}

void SharingTransformEffect::draw(QPainter* painter) {
    if (m_opacity <= 0 || m_scale <= 0 || m_heightFactor <= 0) {
        return;
    }
    QPoint offset;
    // Without padding the pixmap covers just the widget, so the height used below is the widget's
    // own and not the enlarged bounding rectangle's. Its size is in device pixels: 200 at a ratio
    // of 2 gives 100 logical pixels.
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pixmap.isNull()) {
        return;
    }
    const qreal ratio = pixmap.devicePixelRatio() > 0 ? pixmap.devicePixelRatio() : 1;
    const QRectF source(QPointF(offset), QSizeF(pixmap.size()) / ratio);
    painter->save();
    painter->setOpacity(painter->opacity() * m_opacity);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre = source.center();
    // The move is set before the scale, so it is not scaled itself: a factor of 0.2 on a height of
    // 50 moves the picture 10 pixels at any scale.
    painter->translate(m_offsetX, m_offsetYFactor * source.height());
    painter->translate(centre);
    painter->scale(m_scale, m_scale);
    painter->translate(-centre);
    if (m_heightFactor < 1) {
        // Set after the transforms, so the cut moves and scales with the picture; intersecting
        // keeps whatever clip the painter already had.
        painter->setClipRect(QRectF(source.topLeft(), QSizeF(source.width(), source.height() * m_heightFactor)),
                             Qt::IntersectClip);
    }
    painter->drawPixmap(source.topLeft(), pixmap);
    painter->restore();
}

} // namespace tovrin
