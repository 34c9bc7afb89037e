/*
 * Draws and sizes an add button in the colour of its node type. The constructor fixes the label,
 * which the size hint measures and the painting elides when the widget is narrower than that hint.
 * Measuring and drawing share one font and the same padding, gap and icon constants, so a change
 * to these moves both together.
 */
#include "features/graph/presentation/widgets/create_node_button_widget.h"

#include "core/presentation/extensions/node_type_presentation.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/util/translations.h"
#include "core/util/uncaught_error.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace tovrin {

namespace {

constexpr qreal kCreateButtonRadius = 10;
constexpr qreal kDashBorderWidth = 2;
constexpr int kCreatePlusSize = 24;
constexpr int kCreatePaddingX = 16;
constexpr int kCreateGap = 8;

QFont createButtonFont() {
    return Font().w700().s16().toFont();
}

} // namespace

CreateNodeButtonWidget::CreateNodeButtonWidget(NodeType nodeType, std::function<void()> onTap, QWidget* parent)
    : GraphPressable(parent), m_nodeType(nodeType) {
    setObjectName(GraphSemanticsIds::createButton(nodeType));
    setText(tovrin::tr(QStringLiteral("add")) + QLatin1Char(' ') + localizedName(nodeType));
    setAccessibleName(text());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(kMinHeight);
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
        // An empty callback makes the click do nothing; calling an empty std::function would
        // throw.
        if (onTap) {
            runGuarded(QStringLiteral("CreateNodeButtonWidget"), onTap);
        }
    });
}

QSize CreateNodeButtonWidget::sizeHint() const {
    const QFontMetrics metrics(createButtonFont());
    const int width = metrics.horizontalAdvance(text()) + kCreateGap + kCreatePlusSize + 2 * kCreatePaddingX;
    // 40 is the floor; a font taller than 24 makes the button grow, with 16 of vertical room
    // around the text.
    return {width, std::max(kMinHeight, metrics.height() + 16)};
}

QSize CreateNodeButtonWidget::minimumSizeHint() const {
    // Leaves no room for the label, only for the plus and its padding, so a layout may squeeze the
    // text away entirely.
    return {kCreatePlusSize + 2 * kCreatePaddingX, kMinHeight};
}

void CreateNodeButtonWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor typeColor = color(m_nodeType);
    // A stroke is centred on its path, so insetting by half its width keeps the 2 wide border
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(kDashBorderWidth / 2, kDashBorderWidth / 2, -kDashBorderWidth / 2,
                                               -kDashBorderWidth / 2);
    QPainterPath shape;
    shape.addRoundedRect(box, kCreateButtonRadius, kCreateButtonRadius);

    QColor fill = typeColor;
    fill.setAlphaF(0.08);
    painter.fillPath(shape, fill);
    // Painted over the fill but under the border, label and icon.
    paintInteraction(painter, shape);

    // Dashes of 4 with gaps of 4, in units of the pen's width.
    QPen dashes(typeColor, kDashBorderWidth);
    dashes.setDashPattern({4 / kDashBorderWidth, 4 / kDashBorderWidth});
    painter.setPen(dashes);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);

    const QRect inner = rect().adjusted(kCreatePaddingX, 0, -kCreatePaddingX, 0);
    // QRect::right() is left + width - 1, hence the + 1. In a button 200 wide, inner runs from 16
    // to 183 and the plus from 160 to 184, which leaves the padding of 16; the text gets 136 and
    // ends at 152, 8 before the plus.
    const QRectF plus(inner.right() - kCreatePlusSize + 1, (height() - kCreatePlusSize) / 2.0, kCreatePlusSize,
                      kCreatePlusSize);
    const QRect textRect(inner.left(), 0, std::max(0, inner.width() - kCreatePlusSize - kCreateGap), height());
    painter.setFont(createButtonFont());
    painter.setPen(typeColor);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(createButtonFont()).elidedText(text(), Qt::ElideRight, textRect.width()));
    SvgIconRenderer::paint(painter, QStringLiteral("assets/icons/plus.svg"), plus, typeColor);
}

} // namespace tovrin
