#include "features/graph/presentation/widgets/graph_node_button.h"

#include "core/presentation/widgets/icons/svg_icon_renderer.h"

#include <QHash>
#include <QPainter>

#include <cmath>

namespace tovrin {

namespace {

// Icons are drawn up to the viewer's largest scale on high-density screens without blurring.
constexpr qreal kGraphIconPixelRatio = 3;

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

QImage GraphNodeButton::iconImage(const QString& assetPath, qreal size, const QColor& color) {
    // Images, not pixmaps: the cache lives until the process ends, past the application object.
    static QHash<QString, QImage> cache;
    const QString key =
        assetPath + QLatin1Char('|') + QString::number(size) + QLatin1Char('|') + QString::number(color.rgba(), 16);
    auto found = cache.constFind(key);
    if (found != cache.constEnd()) {
        return *found;
    }
    const int side = std::max(1, static_cast<int>(std::ceil(size * kGraphIconPixelRatio)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(kGraphIconPixelRatio);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        SvgIconRenderer::paint(painter, assetPath, QRectF(0, 0, size, size), color);
    }
    cache.insert(key, image);
    return image;
}

} // namespace tovrin
