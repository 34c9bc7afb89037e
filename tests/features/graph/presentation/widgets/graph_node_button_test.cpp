#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "features/graph/presentation/widgets/node_label_widget.h"
#include "features/graph/presentation/widgets/node_plus_button_widget.h"
#include "features/graph_state/presentation/state/graph_state_test_support.h"

#include <QImage>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <functional>

namespace tovrin {
namespace {

// How much of an icon shows: the icon's colour summed over the pixels, each pixel counted by how far
// it has moved from the ground towards that colour (a pixel fully of it counts 1).
qreal iconInk(const QImage& image, QRgb ground, QRgb icon) {
    const qreal span = qRed(icon) - qRed(ground);
    qreal ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ink += std::max<qreal>(0, (qRed(image.pixel(x, y)) - qRed(ground)) / span);
        }
    }
    return ink;
}

// Painted at the scale, moved by a fraction of a pixel, on the ground.
QImage paintedAt(const std::function<void(QPainter&)>& paint, qreal scale, QPointF offset, QRgb ground) {
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromRgba(ground));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(QPointF(8, 8) + offset);
    painter.scale(scale, scale);
    paint(painter);
    painter.end();
    return image;
}

// The buttons' icons show whole at every zoom of the viewer and wherever a node falls between pixels:
// about as much of the plus's strokes and of the options button's dots as the icon drawn as shapes at
// that place shows.
TEST(GraphNodeButtonTest, IconsShowWholeAtEveryZoomAndSubPixelPosition) {
    const Node node = test::graphNode(QStringLiteral("n1"), NodeType::item, {QStringLiteral("n2")});
    NodePlusButtonWidget plus(node, QSizeF(100, 117), GraphNodeButton::Action());
    NodeMoreButton more(node, QColor(Qt::black), GraphNodeButton::Action());
    const qreal inset = (NodePlusButtonWidget::kSize - NodePlusButtonWidget::kIconSize) / 2;
    struct Case {
        const char* name;
        QGraphicsItem* button;
        QString icon;
        QRectF iconArea;
        QRgb ground;
        QRgb ink;
    };
    const Case cases[] = {
        {"plus", &plus, QStringLiteral("assets/icons/plus.svg"),
         QRectF(inset, inset, NodePlusButtonWidget::kIconSize, NodePlusButtonWidget::kIconSize),
         NodePlusButtonWidget::kCircleColor, 0xFFFFFFFF},
        {"options", &more, QStringLiteral("assets/icons/dots-vertical.svg"),
         QRectF(0, 0, NodeMoreButton::kSize, NodeMoreButton::kSize), 0xFFFFFFFF, 0xFF000000},
    };
    QStyleOptionGraphicsItem option;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const qreal scale : {0.2, 0.3, 0.45, 0.7, 1.0, 1.1, 1.2, 3.0}) {
            for (const QPointF offset : {QPointF(0, 0), QPointF(0.25, 0.5), QPointF(0.5, 0.25), QPointF(0.75, 0.75)}) {
                SCOPED_TRACE(::testing::Message()
                             << "scale " << scale << " offset " << offset.x() << "," << offset.y());
                const qreal drawn =
                    iconInk(paintedAt([&](QPainter& painter) { c.button->paint(&painter, &option, nullptr); }, scale,
                                      offset, c.ground),
                            c.ground, c.ink);
                // The icon in its own dark colour on white, drawn as shapes: only the coverage counts.
                const qreal shapes = iconInk(
                    paintedAt(
                        [&](QPainter& painter) {
                            QSvgRenderer(SvgIconRenderer::resolveAssetPath(c.icon)).render(&painter, c.iconArea);
                        },
                        scale, offset, 0xFFFFFFFF),
                    0xFFFFFFFF, 0xFF0B1031);
                ASSERT_GT(shapes, 0.1);
                // Resampled for the few resolutions the icons are made at, tiny dots grow a little bolder;
                // a stroke lost between the pixels sampled leaves half the ink or none.
                EXPECT_GT(drawn / shapes, 0.75) << drawn << " against " << shapes;
                EXPECT_LT(drawn / shapes, 1.5) << drawn << " against " << shapes;
            }
        }
    }
}

} // namespace
} // namespace tovrin
