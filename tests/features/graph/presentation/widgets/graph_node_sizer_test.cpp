/*
 * Checks the numbers that feed the graph's drawing: the size computed for each node and the path
 * and pen of the edges between nodes. The sizer tests replace text measuring with a measurer of
 * preset widths, so the expected sizes do not depend on installed fonts. The edge tests take a
 * finished QPainterPath apart into its elements and compare these with hand-computed ones, using
 * small helpers for comparing, printing and building curves. Each test sets up its own input and
 * shares no state with the others.
 */
#include "core/presentation/extensions/node_presentation.h"
#include "features/graph/presentation/widgets/edge_path_generator.h"
#include "features/graph/presentation/widgets/fixed_width_text_measurer.h"
#include "features/graph/presentation/widgets/graph_node_sizer.h"
#include "features/graph_state/presentation/state/graph_state_test_support.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Sizes come from the measured texts: the name (at most 240 of it) plus 32 (margins and border), at
// least 100, widened by a longer label plus 20 (gap and options icon), then 40 more for a childless node
// that is not a part.
TEST(GraphNodeSizerTest, SizesFollowTheMeasuredNameAndLabelWithRoomForThePlusButton) {
    struct Case {
        const char* name;
        NodeType type;
        bool hasChildren;
        qreal nameWidth;
        // The label's measured width; none: 10 per character.
        std::optional<qreal> labelWidth;
        // The height is 117 in each case: neither the type nor a name too wide for one line
        // changes it.
        QSizeF expected;
    };
    for (const Case& c : {
             // Worked through: a name of 40 needs 40 + 32 = 72 and is raised to 100; without
             // children the plus button makes that 140. A name of 2000 counts as 240, giving 272,
             // and one of 900 without children 272 + 40 = 312. A label of 150 needs 170, which
             // beats the 132 of a name of 100, and with the plus room becomes 210.
             Case{"short name and label, with children", NodeType::system, true, 40, std::nullopt, QSizeF(100, 117)},
             Case{"short name and label, without children", NodeType::system, false, 40, std::nullopt,
                  QSizeF(140, 117)},
             Case{"a part without children", NodeType::part, false, 40, std::nullopt, QSizeF(100, 117)},
             Case{"a part with children", NodeType::part, true, 40, std::nullopt, QSizeF(100, 117)},
             Case{"a name of 68 keeps the minimum", NodeType::item, true, 68, std::nullopt, QSizeF(100, 117)},
             Case{"a name of 69 is its width plus 32", NodeType::item, true, 69, std::nullopt, QSizeF(101, 117)},
             Case{"a long name, no children", NodeType::subsystem, false, 200, std::nullopt, QSizeF(272, 117)},
             Case{"a name of 240 is the widest that widens", NodeType::item, true, 240, std::nullopt, QSizeF(272, 117)},
             Case{"a longer name goes onto two lines, not wider", NodeType::item, true, 2000, std::nullopt,
                  QSizeF(272, 117)},
             Case{"so without children too", NodeType::system, false, 900, std::nullopt, QSizeF(312, 117)},
             Case{"a wider label decides", NodeType::item, true, 40, 150, QSizeF(170, 117)},
             Case{"a wider label, then the plus room", NodeType::main, false, 100, 150, QSizeF(210, 117)},
         }) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("Node name");
        // The child's id is not in the map that is passed on. Sizing one node does not need its
        // children to be present; the ids alone decide about the plus room and are handed through.
        Node node = test::graphNode(QStringLiteral("n"), c.type,
                                    c.hasChildren ? QStringList{QStringLiteral("child")} : QStringList{}, name);
        // Widths are looked up by the text itself, so the name and the label can be given
        // independent widths in the same case.
        QHash<QString, qreal> widths{{name, c.nameWidth}};
        if (c.labelWidth) {
            widths.insert(localizedLabel(node), *c.labelWidth);
        }
        auto measurer = std::make_shared<test::FixedWidthTextMeasurer>(1, widths);
        const QList<NodeInput> inputs = GraphNodeSizer(measurer).convertNodesToNodeInputs(NodeMap::fromList({node}));
        ASSERT_EQ(inputs.size(), 1);
        EXPECT_EQ(inputs[0].id, QStringLiteral("n"));
        EXPECT_EQ(inputs[0].size, c.expected);
        EXPECT_EQ(inputs[0].childIds, c.hasChildren ? QStringList{QStringLiteral("child")} : QStringList{});
    }
}

// The sizes alone would not reveal a wrong font, because the measurer's widths are preset. This
// test therefore reads back the fonts with which the measurer was called.
TEST(GraphNodeSizerTest, MeasuresTheNameAndTheLabelInTheirStylesWithLetterSpacing) {
    auto measurer = std::make_shared<test::FixedWidthTextMeasurer>();
    const QList<Node> nodes = {
        test::graphNode(QStringLiteral("a"), NodeType::main, {QStringLiteral("b"), QStringLiteral("c")}),
        test::graphNode(QStringLiteral("b"), NodeType::system),
        test::graphNode(QStringLiteral("c"), NodeType::system),
    };
    const QList<NodeInput> inputs = GraphNodeSizer(measurer).convertNodesToNodeInputs(NodeMap::fromList(nodes));
    QStringList ids;
    for (const NodeInput& input : inputs) {
        ids << input.id;
    }
    // The inputs must come in the order of the nodes given, which the index in the next check
    // relies on.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(inputs[0].childIds, (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
    // One name and one label per node, in that order.
    ASSERT_EQ(measurer->fonts().size(), 6);
    for (qsizetype i = 0; i < measurer->fonts().size(); ++i) {
        const QFont& font = measurer->fonts()[i];
        SCOPED_TRACE(i);
        // Fonts keep their spacing in 64ths of a pixel.
        EXPECT_NEAR(font.letterSpacing(), 0.3, 1.0 / 64);
        EXPECT_EQ(font.letterSpacingType(), QFont::AbsoluteSpacing);
        // Even positions belong to names and odd ones to labels, since the two are measured in
        // turn for each node: 18 pixels bold, then 12 pixels demi-bold.
        EXPECT_EQ(font.pixelSize(), i % 2 == 0 ? 18 : 12);
        EXPECT_EQ(font.weight(), i % 2 == 0 ? QFont::Bold : QFont::DemiBold);
    }
}

struct PathElement {
    QPainterPath::ElementType type;
    QPointF point;

    // qFuzzyCompare works relative to the size of its arguments and is of no use when one of them
    // is 0. Adding 1 to both sides avoids this for the coordinates of 0 that occur in the cases
    // below.
    bool operator==(const PathElement& other) const {
        return type == other.type && qFuzzyCompare(point.x() + 1, other.point.x() + 1) &&
               qFuzzyCompare(point.y() + 1, other.point.y() + 1);
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PathElement. Without it a failed comparison would show the elements as raw bytes.
void PrintTo(const PathElement& element, std::ostream* os) {
    *os << "{" << element.type << ", (" << element.point.x() << ", " << element.point.y() << ")}";
}

// A path without elements gives an empty vector. A curve takes up three entries, one
// CurveToElement and two CurveToDataElement.
std::vector<PathElement> elementsOf(const QPainterPath& path) {
    std::vector<PathElement> elements;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element element = path.elementAt(i);
        elements.push_back({element.type, QPointF(element.x, element.y)});
    }
    return elements;
}

// A quadratic curve from `from` through `control` to `to`, as QPainterPath stores it: one cubic with
// the control points two thirds of the way.
std::vector<PathElement> quadratic(QPointF from, QPointF control, QPointF to) {
    // For the elbow's first bend, from (100, 151.5) by way of (150, 151.5) to (150, 201.5), the
    // cubic's control points are about (133.3, 151.5) and (150, 168.2).
    return {{QPainterPath::CurveToElement, from + 2.0 / 3.0 * (control - from)},
            {QPainterPath::CurveToDataElement, to + 2.0 / 3.0 * (control - to)},
            {QPainterPath::CurveToDataElement, to}};
}

// The number of points selects the shape, while parent, child and pen stay the same throughout.
// Only the elbow's expected values make use of the parent's size.
TEST(EdgePathGeneratorTest, EdgesAreStraightRunsRoundedElbowsOrPolylines) {
    const NodeInput parent{QStringLiteral("p"), QSizeF(140, 117), {QStringLiteral("c")}};
    const NodeInput child{QStringLiteral("c"), QSizeF(100, 117), {}};
    const QPen style = EdgePathGenerator::buildEdgeStyle(QColor::fromRgba(EdgePathGenerator::kEdgeColor));

    // x0 = 30 + 70, y0 = 200 - 58.5 + 24 - 14, trunk at x0 + 50, y2 = 500 - 15.
    const qreal x0 = 100;
    const qreal y0 = 151.5;
    const qreal x1 = 150;
    const qreal y2 = 485;
    // Built in drawing order: a bend down to (150, 201.5), the trunk to (150, 435), a bend to
    // (200, 485) and the run to (401, 485). The middle point (999, 999) leaves no trace, which
    // shows that it is ignored for three points.
    std::vector<PathElement> elbow{{QPainterPath::MoveToElement, QPointF(x0, y0)}};
    for (const PathElement& e : quadratic(QPointF(x0, y0), QPointF(x1, y0), QPointF(x1, y0 + 50))) {
        elbow.push_back(e);
    }
    elbow.push_back({QPainterPath::LineToElement, QPointF(x1, y2 - 50)});
    for (const PathElement& e : quadratic(QPointF(x1, y2 - 50), QPointF(x1, y2), QPointF(x0 + 100, y2))) {
        elbow.push_back(e);
    }
    elbow.push_back({QPainterPath::LineToElement, QPointF(401, y2)});
    elbow.push_back({QPainterPath::MoveToElement, QPointF(401, y2)});

    struct Case {
        const char* name;
        QList<QPointF> points;
        std::vector<PathElement> expected;
    };
    for (const Case& c : {
             // The shift applies to the y values only: 60 becomes 46 and 80 becomes 66. The
             // four-point case, in contrast, keeps its points unchanged.
             Case{"two points: one segment 14 above them",
                  {QPointF(240, 60), QPointF(290, 80)},
                  {{QPainterPath::MoveToElement, QPointF(240, 46)}, {QPainterPath::LineToElement, QPointF(290, 66)}}},
             Case{"three points: an elbow into the child, 1 right of its point",
                  {QPointF(30, 200), QPointF(999, 999), QPointF(400, 500)},
                  elbow},
             Case{"four points: a polyline through them",
                  {QPointF(0, 0), QPointF(10, 5), QPointF(20, 5), QPointF(30, 0)},
                  {{QPainterPath::MoveToElement, QPointF(0, 0)},
                   {QPainterPath::LineToElement, QPointF(10, 5)},
                   {QPainterPath::LineToElement, QPointF(20, 5)},
                   {QPainterPath::LineToElement, QPointF(30, 0)}}},
             Case{"one point: nothing to draw", {QPointF(5, 5)}, {{QPainterPath::MoveToElement, QPointF(5, 5)}}},
             Case{"no points: an empty line", {}, {}},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(elementsOf(EdgePathGenerator::buildEdgePath(parent, child, c.points, style)), c.expected);
    }

    // The elbow: two curves, the straight runs between and after them, and an empty piece at its end, so
    // a closing painter draws nothing back to the start.
    const QPainterPath path = EdgePathGenerator::buildEdgePath(
        parent, child, {QPointF(30, 200), QPointF(999, 999), QPointF(400, 500)}, style);
    int curves = 0;
    int lines = 0;
    for (const PathElement& element : elementsOf(path)) {
        // Only the element that begins a cubic is counted; its two data elements have a type of
        // their own, so one curve adds exactly 1.
        curves += element.type == QPainterPath::CurveToElement ? 1 : 0;
        lines += element.type == QPainterPath::LineToElement ? 1 : 0;
    }
    EXPECT_EQ(curves, 2);
    EXPECT_EQ(lines, 2);
    // The closing move goes to the point already reached, so the position stays at the end of the
    // last run.
    EXPECT_EQ(path.currentPosition(), QPointF(401, 485));
}

TEST(EdgePathGeneratorTest, TheEdgeStyleStrokesOnePixelLinesInTheColour) {
    const QPen pen = EdgePathGenerator::buildEdgeStyle(QColor::fromRgba(0xFF8D8D8D));
    EXPECT_EQ(pen.color(), QColor::fromRgba(0xFF8D8D8D));
    EXPECT_DOUBLE_EQ(pen.widthF(), 1.0);
    EXPECT_EQ(pen.style(), Qt::SolidLine);
}

} // namespace
} // namespace tovrin
