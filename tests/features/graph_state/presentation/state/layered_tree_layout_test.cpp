/*
 * Checks the rectangles, edges and total size that LayeredTreeLayout computes for lists of nodes
 * naming their children by id. Depth sets a node's column, and the bands of the subtrees stack
 * downwards. A table of small graphs covers the geometry and the irregular inputs: cycles, shared
 * children, and unknown or repeated ids. Separate tests cover the empty input, a custom config,
 * the limit on elbow anchors, and graphs of 100000 levels or children.
 */
#include "features/graph/presentation/state/layered_tree_layout.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tovrin {

// Stands outside the anonymous namespace so that GoogleTest's argument-dependent lookup finds it.
inline void PrintTo(const LaidOutEdge& edge, std::ostream* os) {
    *os << edge.parent << "->" << edge.child << " [";
    for (const QPointF& point : edge.points) {
        *os << " (" << point.x() << ", " << point.y() << ")";
    }
    *os << " ]";
}

namespace {

// Nodes are 117 high; most are 100 wide, as a short name makes them.
NodeInput layoutNode(const char* id, QStringList children = {}, qreal width = 100, qreal height = 117) {
    // The id goes through Latin-1, so the case table must keep to ids in that range.
    return NodeInput{QString::fromLatin1(id), QSizeF(width, height), std::move(children)};
}

QStringList ids(std::initializer_list<const char*> names) {
    QStringList list;
    for (const char* name : names) {
        list.append(QString::fromLatin1(name));
    }
    return list;
}

// With the screen's padding (50 left, 24 top, 50 right, 0 below) and anchors 5 apart, a column of
// 100-wide nodes is 200 wide and a leaf's band 141 high.
struct LayoutCase {
    const char* name;
    QList<NodeInput> inputs;
    // One rect for each input, in input order, whatever the node's place in the tree.
    QList<QRectF> rects;
    // Parent and child are indices into `inputs`, not ids. In the case listing "c" before its
    // parent "R" the edge is therefore 1 to 0.
    QList<LaidOutEdge> edges;
    QSizeF size;
};

// The first child shares its parent's top, and its edge runs straight at 24 + 60 = 84. Other
// children get an elbow that leaves from the parent's horizontal middle at 24 + 94.5 plus 5 for
// each elbow so far: 123.5, then 128.5. It ends 61 below the child's top and 1 short of its left
// side, so a child at (250, 165) is met at (249, 226).
QList<LayoutCase> layoutCases() {
    // Columns: a widest node of 180 makes a column of 280, so the next column's node stands at 200
    // + 280 + 50 = 530. Bands: a child with two leaves takes 2 * 141 = 282, which puts its next
    // sibling at 24 + 282 = 306. A 300-high parent has a band of 324, more than its child's 141,
    // so the next root starts at 324 + 24 = 348. The total size is the sum of the column widths by
    // the sum of the root bands.
    return {
        {"a single node", {layoutNode("A")}, {QRectF(50, 24, 100, 117)}, {}, QSizeF(200, 141)},
        {"a parent with three children: the first level with it, elbows to the others with their anchors 5 apart",
         {layoutNode("P", ids({"a", "b", "c"})), layoutNode("a"), layoutNode("b"), layoutNode("c")},
         {QRectF(50, 24, 100, 117), QRectF(250, 24, 100, 117), QRectF(250, 165, 100, 117), QRectF(250, 306, 100, 117)},
         {{0, 1, {QPointF(150, 84), QPointF(250, 84)}},
          {0, 2, {QPointF(100, 123.5), QPointF(200, 226), QPointF(249, 226)}},
          {0, 3, {QPointF(100, 128.5), QPointF(200, 367), QPointF(249, 367)}}},
         QSizeF(400, 423)},
        {"two roots, one band below the other",
         {layoutNode("A"), layoutNode("B")},
         {QRectF(50, 24, 100, 117), QRectF(50, 165, 100, 117)},
         {},
         QSizeF(200, 282)},
        {"a column is as wide as the widest node of its depth",
         {layoutNode("R", ids({"x", "y"})), layoutNode("x", ids({"z"}), 180), layoutNode("y", {}, 120),
          layoutNode("z")},
         {QRectF(50, 24, 100, 117), QRectF(250, 24, 180, 117), QRectF(250, 165, 120, 117), QRectF(530, 24, 100, 117)},
         {{0, 1, {QPointF(150, 84), QPointF(250, 84)}},
          {0, 2, {QPointF(100, 123.5), QPointF(200, 226), QPointF(249, 226)}},
          {1, 3, {QPointF(430, 84), QPointF(530, 84)}}},
         QSizeF(680, 282)},
        {"a subtree's band pushes the next sibling below it",
         {layoutNode("P", ids({"a", "b"})), layoutNode("a", ids({"a1", "a2"})), layoutNode("b"), layoutNode("a1"),
          layoutNode("a2")},
         {QRectF(50, 24, 100, 117), QRectF(250, 24, 100, 117), QRectF(250, 306, 100, 117), QRectF(450, 24, 100, 117),
          QRectF(450, 165, 100, 117)},
         {{0, 1, {QPointF(150, 84), QPointF(250, 84)}},
          {0, 2, {QPointF(100, 123.5), QPointF(200, 367), QPointF(249, 367)}},
          {1, 3, {QPointF(350, 84), QPointF(450, 84)}},
          {1, 4, {QPointF(300, 123.5), QPointF(400, 226), QPointF(449, 226)}}},
         QSizeF(600, 423)},
        {"a parent taller than its children's bands keeps its own band",
         {layoutNode("R", ids({"c"}), 100, 300), layoutNode("c"), layoutNode("S")},
         {QRectF(50, 24, 100, 300), QRectF(250, 24, 100, 117), QRectF(50, 348, 100, 117)},
         {{0, 1, {QPointF(150, 84), QPointF(250, 84)}}},
         QSizeF(400, 465)},
        {"children listed before their parent; the root is the input no edge enters",
         {layoutNode("c"), layoutNode("R", ids({"c"}))},
         {QRectF(250, 24, 100, 117), QRectF(50, 24, 100, 117)},
         {{1, 0, {QPointF(150, 84), QPointF(250, 84)}}},
         QSizeF(400, 141)},
        {"a cycle A <-> B starts at its first input and draws one edge",
         {layoutNode("A", ids({"B"})), layoutNode("B", ids({"A"}))},
         {QRectF(50, 24, 100, 117), QRectF(250, 24, 100, 117)},
         {{0, 1, {QPointF(150, 84), QPointF(250, 84)}}},
         QSizeF(400, 141)},
        {"a cycle below a root, a self edge and a repeated edge are left out",
         {layoutNode("R", ids({"A", "A"})), layoutNode("A", ids({"A", "B"})), layoutNode("B", ids({"A"}))},
         {QRectF(50, 24, 100, 117), QRectF(250, 24, 100, 117), QRectF(450, 24, 100, 117)},
         {{0, 1, {QPointF(150, 84), QPointF(250, 84)}}, {1, 2, {QPointF(350, 84), QPointF(450, 84)}}},
         QSizeF(600, 141)},
        {"a node with two parents stays with the first that reaches it",
         {layoutNode("R", ids({"P", "Q"})), layoutNode("P", ids({"X"})), layoutNode("Q", ids({"X"})), layoutNode("X")},
         {QRectF(50, 24, 100, 117), QRectF(250, 24, 100, 117), QRectF(250, 165, 100, 117), QRectF(450, 24, 100, 117)},
         {{0, 1, {QPointF(150, 84), QPointF(250, 84)}},
          {0, 2, {QPointF(100, 123.5), QPointF(200, 226), QPointF(249, 226)}},
          {1, 3, {QPointF(350, 84), QPointF(450, 84)}}},
         QSizeF(600, 282)},
        {"edges to unknown ids are dropped; the first known child runs straight",
         {layoutNode("A", ids({"ghost", "B", "", "C"})), layoutNode("B"), layoutNode("C")},
         {QRectF(50, 24, 100, 117), QRectF(250, 24, 100, 117), QRectF(250, 165, 100, 117)},
         {{0, 1, {QPointF(150, 84), QPointF(250, 84)}},
          {0, 2, {QPointF(100, 123.5), QPointF(200, 226), QPointF(249, 226)}}},
         QSizeF(400, 282)},
        {"a repeated id names its first input; the second stands alone",
         {layoutNode("R", ids({"A"})), layoutNode("A"), layoutNode("A")},
         {QRectF(50, 24, 100, 117), QRectF(250, 24, 100, 117), QRectF(50, 165, 100, 117)},
         {{0, 1, {QPointF(150, 84), QPointF(250, 84)}}},
         QSizeF(400, 282)},
    };
}

// The lists are compared whole, so the order of the edges is checked along with their points.
TEST(LayeredTreeLayoutTest, LaysTheCasesOut) {
    for (const LayoutCase& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        const LayeredTreeLayout::Result result = LayeredTreeLayout::layOut(c.inputs);
        EXPECT_EQ(result.nodeRects, c.rects);
        EXPECT_EQ(result.edges, c.edges);
        EXPECT_EQ(result.size, c.size);
    }
}

TEST(LayeredTreeLayoutTest, NoInputsGiveAnEmptyResult) {
    const LayeredTreeLayout::Result result = LayeredTreeLayout::layOut({});
    EXPECT_TRUE(result.nodeRects.isEmpty());
    EXPECT_TRUE(result.edges.isEmpty());
    EXPECT_TRUE(result.size.isEmpty());
    // isEmpty() is also true for a negative size such as the default QSizeF(-1, -1), so the exact
    // zero is checked too.
    EXPECT_EQ(result.size, QSizeF(0, 0));
}

TEST(LayeredTreeLayoutTest, TheConfigSetsThePaddingAndTheAnchorSpacing) {
    // In order: left 10, top 5, right 20, bottom 7, and 3 between anchors.
    const LayeredLayoutConfig config{10, 5, 20, 7, 3};
    const LayeredTreeLayout::Result result = LayeredTreeLayout::layOut(
        {layoutNode("P", ids({"a", "b"})), layoutNode("a"), layoutNode("b", {}, 100, 50)}, config);
    // Columns 130 wide; a's band 5 + 117 + 7 = 129; b's band 5 + 50 + 7 = 62.
    EXPECT_EQ(result.nodeRects,
              QList<QRectF>({QRectF(10, 5, 100, 117), QRectF(140, 5, 100, 117), QRectF(140, 134, 100, 50)}));
    // Stops the test here if an edge is missing, since the next check indexes the second one.
    ASSERT_EQ(result.edges.size(), 2);
    EXPECT_EQ(result.edges[1].points,
              QList<QPointF>({QPointF(60, 5 + 94.5 + 3), QPointF(160, 134 + 61), QPointF(139, 134 + 61)}));
    EXPECT_EQ(result.size, QSizeF(260, 191));
}

// Beyond the box's lower half the anchors of further elbows stay on the last step.
TEST(LayeredTreeLayoutTest, ElbowAnchorsStopAtTheLastStep) {
    QList<NodeInput> inputs = {layoutNode("P")};
    // The first of the seven children gets the straight edge, which leaves six elbows.
    for (int i = 0; i < 7; ++i) {
        const QString id = QStringLiteral("c%1").arg(i);
        // The parent is reached by index each time, because appending to the list may move its
        // elements and leave a kept reference dangling.
        inputs[0].childIds.append(id);
        inputs.append(NodeInput{id, QSizeF(100, 117), {}});
    }
    const LayeredTreeLayout::Result result = LayeredTreeLayout::layOut(inputs);
    ASSERT_EQ(result.edges.size(), 7);
    // The box ends at 24 + 117 = 141. A fourth step of 5 gives 138.5, still on the box; a fifth
    // would give 143.5, below it.
    const QList<qreal> anchorOffsets = {5, 10, 15, 20, 20, 20};
    for (int k = 1; k < 7; ++k) {
        EXPECT_EQ(result.edges[k].points.first(), QPointF(100, 24 + 94.5 + anchorOffsets[k - 1])) << k;
    }
}

// Each node names the next higher number as its child and the last has none: chain(3) lists 2, 1,
// 0, with the edges 0 to 1 and 1 to 2.
QList<NodeInput> chain(int length) {
    QList<NodeInput> inputs;
    inputs.reserve(length);
    // Listed from the deepest up, so the root is the last input.
    for (int i = length - 1; i >= 0; --i) {
        NodeInput input{QString::number(i), QSizeF(100, 117), {}};
        if (i + 1 < length) {
            input.childIds.append(QString::number(i + 1));
        }
        inputs.append(std::move(input));
    }
    return inputs;
}

// A layout that called itself once per level would need 100000 nested calls here and could run out
// of stack.
TEST(LayeredTreeLayoutTest, AVeryDeepChainLaysOut) {
    constexpr int kLength = 100000;
    const LayeredTreeLayout::Result result = LayeredTreeLayout::layOut(chain(kLength));
    ASSERT_EQ(result.nodeRects.size(), kLength);
    EXPECT_EQ(result.edges.size(), kLength - 1);
    // Input 0 is the deepest node.
    EXPECT_EQ(result.nodeRects.first(), QRectF(50 + 200.0 * (kLength - 1), 24, 100, 117));
    EXPECT_EQ(result.nodeRects.last(), QRectF(50, 24, 100, 117));
    EXPECT_EQ(result.size, QSizeF(200.0 * kLength, 141));
}

// The counterpart of the deep chain: one parent, 100000 children in a single column. Finding each
// child by scanning the inputs would take up to about 10 billion comparisons.
TEST(LayeredTreeLayoutTest, AVeryWideFanLaysOut) {
    constexpr int kWidth = 100000;
    QList<NodeInput> inputs = {layoutNode("root")};
    inputs.reserve(kWidth + 1);
    for (int i = 0; i < kWidth; ++i) {
        const QString id = QString::number(i);
        inputs[0].childIds.append(id);
        inputs.append(NodeInput{id, QSizeF(100, 117), {}});
    }
    const LayeredTreeLayout::Result result = LayeredTreeLayout::layOut(inputs);
    ASSERT_EQ(result.edges.size(), kWidth);
    EXPECT_EQ(result.nodeRects.last(), QRectF(250, 24 + 141.0 * (kWidth - 1), 100, 117));
    // The last elbow is far beyond the fourth, so its anchor stays at the offset 20.
    EXPECT_EQ(result.edges.last().points.first(), QPointF(100, 24 + 94.5 + 20));
    EXPECT_EQ(result.size, QSizeF(400, 141.0 * kWidth));
}

} // namespace
} // namespace tovrin
