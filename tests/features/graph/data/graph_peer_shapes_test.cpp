/*
 * Loads, duplicates and deletes in a graph that is not a proper tree, and checks that each
 * operation ends and gives a definite result. SetUp builds one fixed shape with a cycle and a node
 * with two parents, and each test changes its own fresh copy of it. The expected numbers, parents
 * and counts all follow from the order in which the relations are seeded.
 */
#include "features/graph/graph_test_stack.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Shortens the many names below; the text is read as Latin-1, so it is meant for plain ASCII
// names.
QString label(const char* text) {
    return QString::fromLatin1(text);
}

// Shapes a tree never takes by itself but a peer's records can leave in the file: a cycle A ↔ B below
// the main node, and X, a child of both P and Q.
class GraphPeerShapesTest : public ::testing::Test {
protected:
    test::LogCapture logs;
    test::GraphStack stack;

    void SetUp() override {
        stack.addNode(label("M"), 0, QStringLiteral("main"));
        // W is there to give X a different number under each parent: X is the first child of P but
        // the second of Q, after W.
        for (const char* name : {"A", "B", "P", "Q", "W", "X"}) {
            stack.addNode(label(name), 1);
        }
        // The last argument rises from 1 to 8 and orders siblings: under M it puts A, P and Q at
        // 1, 2 and 3.
        stack.addRelation(label("a"), label("M"), label("A"), 1);
        stack.addRelation(label("ab"), label("A"), label("B"), 2);
        stack.addRelation(label("ba"), label("B"), label("A"), 3);
        stack.addRelation(label("p"), label("M"), label("P"), 4);
        stack.addRelation(label("q"), label("M"), label("Q"), 5);
        stack.addRelation(label("px"), label("P"), label("X"), 6);
        stack.addRelation(label("qw"), label("Q"), label("W"), 7);
        stack.addRelation(label("qx"), label("Q"), label("X"), 8);
    }

    // Nodes are looked up by the id that the stack derives from their name, so none of the ids has
    // to be kept.
    static QString id(const char* name) { return test::GraphStack::nodeId(label(name)); }
};

TEST_F(GraphPeerShapesTest, LoadingEndsWithTheNumbersOfTheParentsMetLast) {
    // X would be 1 under P and is 2 under Q; Q is met after P, so 2 stays. A is 1 both under M and
    // under B.
    EXPECT_EQ(stack.numbers(), (std::map<QString, QString>{{label("M"), label("1")},
                                                           {label("A"), label("1")},
                                                           {label("B"), label("1")},
                                                           {label("P"), label("2")},
                                                           {label("Q"), label("3")},
                                                           {label("W"), label("1")},
                                                           {label("X"), label("2")}}));
    // The cycle is not cut on loading: B still carries its relation back to A.
    EXPECT_EQ(stack.loaded(id("B")).relations().size(), 1);
    EXPECT_EQ(stack.loaded(id("B")).relations().front().childId(), id("A"));
}

// The copy hangs under the parent whose number the tree shows for X, so it lands beside the X one sees.
TEST_F(GraphPeerShapesTest, DuplicatingTheChildOfTwoParentsHangsTheCopyUnderTheParentMetLast) {
    ASSERT_TRUE(test::await(stack.duplicateNode->call(DuplicateNodeTreeParams{stack.loaded(id("X"))})).isRight());

    // Selects nodes by the prefix of newly made ids; the size check confirms that just the one
    // copy matches and no seeded node does.
    const std::vector<db::Node> copies =
        stack.database->select(stack.database->nodes(), db::Where::raw(QStringLiteral("id LIKE '01hgraph%'")));
    ASSERT_EQ(copies.size(), 1U);
    const std::vector<db::Relation> links = stack.relationsTo(copies.front().id);
    ASSERT_EQ(links.size(), 1U);
    EXPECT_EQ(links.front().sourceId, id("Q"));
    // Under Q the numbers 1 and 2 belong to W and X, so the copy gets 3.
    EXPECT_EQ(stack.loaded(copies.front().id).number().value(), label("3"));
    EXPECT_EQ(stack.recordedObjects(), QStringList({QStringLiteral("add nodes"), QStringLiteral("add relations")}));
}

TEST_F(GraphPeerShapesTest, DuplicatingInsideACycleEnds) {
    ASSERT_TRUE(test::await(stack.duplicateNode->call(DuplicateNodeTreeParams{stack.loaded(id("A"))})).isRight());

    // Seven seeded nodes plus copies of A and B. The relation from B back to A must not lead to a
    // second copy of A.
    EXPECT_EQ(stack.count(QStringLiteral("nodes")), 9);
    EXPECT_EQ(stack.recordedObjects().count(QStringLiteral("add nodes")), 2);
    EXPECT_EQ(stack.load().size(), 9);
}

TEST_F(GraphPeerShapesTest, DeletingInsideACycleEnds) {
    ASSERT_TRUE(test::await(stack.deleteNode->call(DeleteNodeCascadeParams{id("A")})).isRight());

    // The three relations are M to A, A to B and B to A, each recorded once although the cycle
    // reaches A twice. They come before the two nodes, the other way round from the deletes of a
    // cut paste.
    EXPECT_EQ(stack.recordedObjects(),
              QStringList({QStringLiteral("delete relations"), QStringLiteral("delete relations"),
                           QStringLiteral("delete relations"), QStringLiteral("delete nodes"),
                           QStringLiteral("delete nodes")}));
    // Of 7 nodes and 8 relations, 5 of each remain.
    EXPECT_EQ(stack.load().size(), 5);
    EXPECT_EQ(stack.count(QStringLiteral("relations")), 5);
}

} // namespace
} // namespace tovrin
