/*
 * Builds a title and a column of painted rows, one for each node type passed in, and hands the
 * type of a clicked row to the sheet's callback through runGuarded. A row composes its caption
 * once, in its constructor, and reads it back for the accessible name, the size hint and the
 * drawing. Measuring and drawing take the same font helper, so the hinted width suits the text
 * that is drawn.
 */
#include "features/graph/presentation/widgets/node_options_bottom_sheet_widget.h"

#include "core/presentation/bottom_sheet/bottom_sheet_title.h"
#include "core/presentation/extensions/node_type_presentation.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/icons/svg_icon_renderer.h"
#include "core/util/translations.h"
#include "core/util/uncaught_error.h"
#include "features/graph/presentation/widgets/graph_semantics_ids.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tovrin {

QColor nodeTypeContentColor(NodeType type) {
    return type == NodeType::system ? QColor::fromRgba(0xFF0B1031) : QColor::fromRgba(0xFFFFFFFF);
}

namespace {

constexpr qreal kOptionRowRadius = 10;
constexpr int kOptionRowPadding = 16;
constexpr int kOptionPlusSize = 24;

QFont optionRowFont() {
    return Font().w700().s16().toFont();
}

} // namespace

NodeOptionRowWidget::NodeOptionRowWidget(NodeType nodeType, QWidget* parent)
    : GraphPressable(parent), m_nodeType(nodeType) {
    setObjectName(GraphSemanticsIds::addOption(nodeType));
    setText(tovrin::tr(QStringLiteral("add")) + QLatin1Char(' ') + localizedName(nodeType));
    setAccessibleName(text());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(kHeight);
}

QSize NodeOptionRowWidget::sizeHint() const {
    // Three paddings: one at each side and one between caption and plus. Painting keeps only 8
    // there, so at this width the caption has 8 px to spare and is not elided.
    return {QFontMetrics(optionRowFont()).horizontalAdvance(text()) + 3 * kOptionRowPadding + kOptionPlusSize, kHeight};
}

QSize NodeOptionRowWidget::minimumSizeHint() const {
    // Leaves the caption out, 2 * 16 + 24 = 56 wide, so a narrow parent shortens the text instead
    // of being forced wider.
    return {2 * kOptionRowPadding + kOptionPlusSize, kHeight};
}

void NodeOptionRowWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kOptionRowRadius, kOptionRowRadius);
    painter.fillPath(shape, color(m_nodeType));
    // Painted after the fill and before the content, so it lies over the type's colour but under
    // the caption and the plus.
    paintInteraction(painter, shape);
    const QColor content = nodeTypeContentColor(m_nodeType);
    const QRect inner = rect().adjusted(kOptionRowPadding, 0, -kOptionRowPadding, 0);
    // A row 300 wide has 268 inside the paddings and 268 - 24 - 8 = 236 for the caption. At the
    // minimum width of 56 the sum is 24 - 32 = -8, which the clamp turns into 0.
    const QRect textRect(inner.left(), 0, std::max(0, inner.width() - kOptionPlusSize - 8), height());
    painter.setPen(content);
    painter.setFont(optionRowFont());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(optionRowFont()).elidedText(text(), Qt::ElideRight, textRect.width()));
    // QRect::right() is left + width - 1, hence the + 1: in a row 300 wide the plus starts at 283
    // + 1 - 24 = 260 and ends at the padding.
    SvgIconRenderer::paint(painter, QStringLiteral("assets/icons/plus.svg"),
                           QRectF(inner.right() + 1 - kOptionPlusSize, (height() - kOptionPlusSize) / 2.0,
                                  kOptionPlusSize, kOptionPlusSize),
                           content);
}

NodeOptionsBottomSheetWidget::NodeOptionsBottomSheetWidget(QList<NodeType> nodeTypes,
                                                           std::function<void(NodeType)> onSelected, QWidget* parent)
    : QWidget(parent), m_nodeTypes(std::move(nodeTypes)), m_onSelected(std::move(onSelected)) {
    setObjectName(QString::fromLatin1(GraphSemanticsIds::kOptionsSheet));
    setAccessibleName(tovrin::tr(QStringLiteral("whatDoYouWantToAdd")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 24);
    layout->setSpacing(12);

    m_title = new BottomSheetTitle(tovrin::tr(QStringLiteral("whatDoYouWantToAdd")), this);
    layout->addWidget(m_title);

    // Reads the member, as the parameter of nearly the same name was moved from in the initializer
    // list.
    for (NodeType type : m_nodeTypes) {
        auto* row = new NodeOptionRowWidget(type, this);
        // The type is captured by value because the loop variable ends with its pass. The check
        // matters because calling an empty std::function throws.
        connect(row, &QAbstractButton::clicked, this, [this, type] {
            if (m_onSelected) {
                runGuarded(QStringLiteral("NodeOptionsBottomSheetWidget"), [&] { m_onSelected(type); });
            }
        });
        layout->addWidget(row);
        m_rows.append(row);
    }
}

} // namespace tovrin
