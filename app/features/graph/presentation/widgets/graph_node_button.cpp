#include "features/graph/presentation/widgets/graph_node_button.h"

#include "core/presentation/widgets/icons/svg_icon_renderer.h"

#include <QHash>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tovrin {

namespace {

// Icons are rendered for the device pixels they land on, between an eighth of their logical size
// (the viewer's smallest zoom) and four times it (its largest on the densest screens).
constexpr qreal kGraphIconMinPixelRatio = 0.125;
constexpr qreal kGraphIconMaxPixelRatio = 4;
constexpr qreal kGraphIconRatioSteps = 8;

} // namespace

GraphNodeButton::GraphNodeButton(Trigger trigger, QString accessibleName, Action action, QGraphicsItem* parent)
    : QGraphicsObject(parent), m_trigger(trigger), m_accessibleName(std::move(accessibleName)),
      m_action(std::move(action)) {}

void GraphNodeButton::activate(const QPoint& globalPosition) const {
    // A copy: the action may lead to this button being replaced before it returns.
    const Action action = m_action;
    if (action) {
        action(globalPosition);
    }
}

QImage GraphNodeButton::iconImage(const QString& assetPath, qreal size, const QColor& color, qreal pixelRatio) {
    // Images, not pixmaps: the cache lives until the process ends, past the application object.
    static QHash<QString, QImage> cache;
    const QString key = assetPath + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') +
                        QString::number(color.rgba(), 16) + QLatin1Char('|') + QString::number(pixelRatio);
    auto found = cache.constFind(key);
    if (found != cache.constEnd()) {
        return *found;
    }
    // Whole pixels. From one pixel per logical pixel up the icon is rendered over its logical square
    // on an image of that density; below, painters do not take such densities, and the icon is
    // rendered straight into the image's pixels (icons are scaled down to fit, never up).
    const int side = std::max(1, static_cast<int>(std::lround(size * pixelRatio)));
    const qreal density = size > 0 ? side / size : 1.0;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (density >= 1) {
        image.setDevicePixelRatio(density);
    }
    {
        QPainter painter(&image);
        SvgIconRenderer::paint(painter, assetPath, density >= 1 ? QRectF(0, 0, size, size) : QRectF(0, 0, side, side),
                               color);
    }
    cache.insert(key, image);
    return image;
}

qreal GraphNodeButton::iconPixelRatio(const QPainter* painter) {
    const QTransform& transform = painter->worldTransform();
    // The scale along each axis, whatever the rotation: what a logical pixel becomes on the device.
    const qreal scale =
        std::max(std::hypot(transform.m11(), transform.m12()), std::hypot(transform.m21(), transform.m22()));
    const qreal density = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    const qreal ratio = std::ceil(scale * density * kGraphIconRatioSteps) / kGraphIconRatioSteps;
    if (!std::isfinite(ratio)) {
        return kGraphIconMaxPixelRatio;
    }
    return std::clamp(ratio, kGraphIconMinPixelRatio, kGraphIconMaxPixelRatio);
}

void GraphNodeButton::setIcon(const QString& assetPath, qreal size, const QColor& color) {
    m_iconPath = assetPath;
    m_iconSize = size;
    m_iconColor = color;
    m_icon = QImage();
    m_iconRatio = 0;
}

void GraphNodeButton::paintIcon(QPainter* painter, const QRectF& target) const {
    if (m_iconPath.isEmpty()) {
        return;
    }
    const qreal ratio = iconPixelRatio(painter);
    if (ratio != m_iconRatio) {
        m_icon = iconImage(m_iconPath, m_iconSize, m_iconColor, ratio);
        m_iconRatio = ratio;
    }
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, m_icon);
    painter->restore();
}

} // namespace tovrin
