/*
 * Checks what loading a project's nodes gives back: their order, the relations listed on each and
 * the numbers worked out for them. A child's number is its position among its parent's relations,
 * taken by creation time and then by relation id. The tests seed rows directly, often out of
 * order, so that insertion order cannot pass for the sorted one. The last test creates children
 * through the create call instead and compares its result with what a later load shows.
 */
#include "features/graph/graph_test_stack.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// One row of the numbering table: the seed data and the number expected for each node. Nodes are
// identified by name, so names must be unique within a case.
struct NumberingCase {
    const char* label;
    // name, creation second
    std::vector<std::pair<QString, qint64>> nodes;
    // relation label, parent name, child name, creation second; inserted in this order
    std::vector<std::tuple<QString, QString, QString, qint64>> relations;
    // Maps a node's name to its number, in the same form as the stack returns them.
    std::map<QString, QString> expected;
};

// Keeps the table below short. The text is read as Latin-1, so names outside that range would come
// out wrong.
QString nm(const char* text) {
    return QString::fromLatin1(text);
}

TEST(GraphLoadNodesTest, NumbersFollowTheRelationsInCreationOrder) {
    // In the second case both relations date from second 5, so ids "1" and "2" decide: A is 1 and
    // B is 2, although B is the older node and was linked first. In the fourth case X is third
    // under P, after Z and Y, and second under Q, after W; Q is met last, so X gets 2.
    const std::vector<NumberingCase> cases = {
        {"three children created in turn",
         {{nm("M"), 0}, {nm("A"), 1}, {nm("B"), 2}, {nm("C"), 3}},
         {{nm("a"), nm("M"), nm("A"), 1}, {nm("b"), nm("M"), nm("B"), 2}, {nm("c"), nm("M"), nm("C"), 3}},
         {{nm("M"), nm("1")}, {nm("A"), nm("1")}, {nm("B"), nm("2")}, {nm("C"), nm("3")}}},
        {"children of the same second go by relation id, not by insertion",
         {{nm("M"), 0}, {nm("A"), 9}, {nm("B"), 1}},
         {{nm("2"), nm("M"), nm("B"), 5}, {nm("1"), nm("M"), nm("A"), 5}},
         {{nm("M"), nm("1")}, {nm("A"), nm("1")}, {nm("B"), nm("2")}}},
        {"a child of two parents takes the number under the parent met last",
         {{nm("M"), 0}, {nm("P"), 1}, {nm("Q"), 2}, {nm("W"), 3}, {nm("X"), 3}},
         {{nm("p"), nm("M"), nm("P"), 1},
          {nm("q"), nm("M"), nm("Q"), 2},
          {nm("x1"), nm("P"), nm("X"), 3},
          {nm("w"), nm("Q"), nm("W"), 4},
          {nm("x2"), nm("Q"), nm("X"), 5}},
         {{nm("M"), nm("1")}, {nm("P"), nm("1")}, {nm("Q"), nm("2")}, {nm("W"), nm("1")}, {nm("X"), nm("2")}}},
        // Parents are met in the order of their first relation: Q's first comes after P's, so Q's number
        // counts although P's relation to X is the later one.
        {"the parent met last is the one whose first relation is latest",
         {{nm("M"), 0}, {nm("P"), 1}, {nm("Q"), 2}, {nm("W"), 3}, {nm("X"), 3}, {nm("Y"), 3}, {nm("Z"), 3}},
         {{nm("p"), nm("M"), nm("P"), 1},
          {nm("q"), nm("M"), nm("Q"), 2},
          {nm("z"), nm("P"), nm("Z"), 3},
          {nm("w"), nm("Q"), nm("W"), 4},
          {nm("x1"), nm("Q"), nm("X"), 5},
          {nm("y"), nm("P"), nm("Y"), 6},
          {nm("x2"), nm("P"), nm("X"), 7}},
         {{nm("M"), nm("1")},
          {nm("P"), nm("1")},
          {nm("Q"), nm("2")},
          {nm("W"), nm("1")},
          {nm("X"), nm("2")},
          {nm("Y"), nm("2")},
          {nm("Z"), nm("1")}}},
        {"a root and a node without parent are 1",
         {{nm("M"), 0}, {nm("N"), 1}},
         {},
         {{nm("M"), nm("1")}, {nm("N"), nm("1")}}},
    };
    for (const NumberingCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case needs a fresh stack, because names such as "M" recur and a node's id is
        // derived from its name.
        test::GraphStack stack;
        for (const auto& [name, second] : c.nodes) {
            stack.addNode(name, second);
        }
        for (const auto& [label, parent, child, second] : c.relations) {
            stack.addRelation(label, parent, child, second);
        }
        // The whole map is compared, so a node too many or too few fails the case as well as a
        // wrong number.
        EXPECT_EQ(stack.numbers(), c.expected);
    }
}

TEST(GraphLoadNodesTest, NodesComeInCreationOrderWithTheirChildRelations) {
    test::LogCapture logs;
    test::GraphStack stack;
    // Nodes and relations are both inserted out of time order, so the sequence expected below can
    // come only from sorting by creation time.
    stack.addNode(nm("B"), 2);
    stack.addNode(nm("M"), 0, QStringLiteral("main"));
    stack.addNode(nm("A"), 1);
    const QString toB = stack.addRelation(nm("b"), nm("M"), nm("B"), 4);
    const QString toA = stack.addRelation(nm("a"), nm("M"), nm("A"), 3);

    const QList<Node> nodes = stack.load();

    // The size is asserted because the following lines index into the list.
    ASSERT_EQ(nodes.size(), 3);
    EXPECT_EQ(nodes[0].name().value(), nm("M"));
    EXPECT_EQ(nodes[0].type(), NodeType::main);
    EXPECT_EQ(nodes[1].name().value(), nm("A"));
    EXPECT_EQ(nodes[2].name().value(), nm("B"));
    ASSERT_EQ(nodes[0].relations().size(), 2);
    // The relation to A dates from second 3 and the one to B from second 4, so A's comes first
    // although it was inserted last.
    EXPECT_EQ(nodes[0].relations()[0].id(), toA);
    EXPECT_EQ(nodes[0].relations()[0].parentId(), test::GraphStack::nodeId(nm("M")));
    EXPECT_EQ(nodes[0].relations()[0].childId(), test::GraphStack::nodeId(nm("A")));
    EXPECT_EQ(nodes[0].relations()[1].id(), toB);
    // A relation is listed on its parent only; A is a child here and has none of its own.
    EXPECT_TRUE(nodes[1].relations().isEmpty());
    EXPECT_EQ(nodes[1].createdAt(), test::GraphStack::kSeedTime.add(1s));

    EXPECT_EQ(logs.withMessage(QStringLiteral("Getting nodes by project ID: ") + stack.project).size(), 1);
    const QList<LogEntry> queries = logs.withMessage(QStringLiteral("Query executed"));
    // Two queries serve the whole load, relations before nodes. A query for each node would raise
    // this count.
    ASSERT_EQ(queries.size(), 2);
    EXPECT_EQ(*queries[0].data, Json({{"table", "relations"}, {"projectId", stack.project}, {"resultCount", 2}}));
    EXPECT_EQ(*queries[1].data, Json({{"table", "nodes"}, {"projectId", stack.project}, {"resultCount", 3}}));
    EXPECT_EQ(logs.withMessage(QStringLiteral("getRelationsByProjectId: ") + stack.project).front().tag,
              QStringLiteral("GraphQueryOps"));
}

TEST(GraphLoadNodesTest, ANewChildTakesItsParentsProjectAndTheNextNumber) {
    test::LogCapture logs;
    test::GraphStack stack;
    stack.addNode(nm("Main"), 0, QStringLiteral("main"));
    // The parent is loaded once and reused for the three calls, so its own list of relations is
    // out of date from the second call on.
    const Node main = stack.loaded(test::GraphStack::nodeId(nm("Main")));

    QStringList created;
    for (const QString& name : {nm("Pump"), nm("Valve"), nm("Fan")}) {
        // A second between the calls gives the relations distinct creation times; with equal ones
        // the ids would decide the numbers.
        stack.clock->current = stack.clock->current.add(1s);
        const FailureOr<Node> child =
            test::await(stack.createNode->call(CreateNodeParams{main, name, NodeType::system, stack.owner, {}}));
        ASSERT_TRUE(child.isRight());
        EXPECT_EQ(child.right().projectId(), stack.project);
        // The returned node carries "1" whichever child it is. Its real position, such as 3 for
        // Fan, appears only when the nodes are loaded again.
        EXPECT_EQ(child.right().number().value(), nm("1"));
        EXPECT_EQ(child.right().createdAt(), stack.clock->current);
        created << child.right().id().value();
    }

    EXPECT_EQ(stack.numbers(),
              (std::map<QString, QString>{
                  {nm("Main"), nm("1")}, {nm("Pump"), nm("1")}, {nm("Valve"), nm("2")}, {nm("Fan"), nm("3")}}));
    for (const db::Node& row : stack.database->select(stack.database->nodes())) {
        EXPECT_EQ(row.projectId, stack.project);
    }
    const std::vector<db::Relation> relations = stack.relationsTo(created.front());
    ASSERT_EQ(relations.size(), 1U);
    EXPECT_EQ(relations.front().sourceId, main.id().value());
    EXPECT_EQ(relations.front().projectId, stack.project);
    // The link's description is null in the table, unlike the new node's, which is stored as an
    // empty string.
    EXPECT_EQ(relations.front().description, std::nullopt);

    const QString pumpLine = QStringLiteral("Node created: ") + created.front() + QStringLiteral(" \"Pump\" (system)");
    ASSERT_EQ(logs.withMessage(pumpLine).size(), 1);
    EXPECT_EQ(logs.withMessage(pumpLine).front().tag, QStringLiteral("GraphWriteOps"));
    // The structured entry adds the parent and the user, which the readable line leaves out.
    EXPECT_EQ(*logs.withMessage(QStringLiteral("Node created")).front().data, Json({{"nodeId", created.front()},
                                                                                    {"nodeName", "Pump"},
                                                                                    {"type", "system"},
                                                                                    {"parentId", main.id().value()},
                                                                                    {"userId", stack.owner}}));
}

} // namespace
} // namespace tovrin
