/*
 * Builds both node fonts through one helper; each is made on its first request and then returned
 * by reference to the same object.
 */
#include "features/graph/presentation/widgets/graph_node_styles.h"

namespace tovrin {

namespace {

QFont graphNodeFont(int pixelSize, int weight) {
    QFont font(QStringLiteral("Mulish"));
    font.setPixelSize(pixelSize);
    // The cast is needed because setWeight is given the enum, not a number.
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    return font;
}

} // namespace

const QFont& GraphNodeStyles::labelTextStyle() {
    static const QFont style = graphNodeFont(12, 600);
    return style;
}

const QFont& GraphNodeStyles::nodeTextStyle() {
    static const QFont style = graphNodeFont(18, 700);
    return style;
}

} // namespace tovrin
