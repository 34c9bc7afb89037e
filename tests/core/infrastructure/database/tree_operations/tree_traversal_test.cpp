/*
 * Checks the order, the limits and the logging of the walks that gather node ids from a tree of
 * relations. Each test seeds projects, nodes and relations through the fixture's helpers, then
 * asks one traversal object for the descendants of a root or for the nodes of a whole project. The
 * graphs contain cycles, shared children and relations that cross projects, since a walk must end
 * on all of them and stay in one project. The last test also checks how long id lists are split
 * for binding.
 */
#include "core/infrastructure/database/duplication/tree_traversal.h"
#include "core/util/json.h"
#include "tree_operations_fixture.h"

#include <QSet>

namespace tovrin::db::tree_test {
namespace {

// Drops order and duplicates, so an id returned twice would go unnoticed here. Tests that compare
// through it also check the list's size.
QSet<QString> asSet(const QStringList& ids) {
    return QSet<QString>(ids.begin(), ids.end());
}

class TreeTraversalTest : public TreeOperationsTest {
protected:
    // The base fixture is built before this member, so its database already exists when the
    // traversal is given it.
    TreeTraversal traversal{db};
};

TEST_F(TreeTraversalTest, CyclesAndSharedChildrenAreVisitedOnce) {
    const QString project = addProject();
    const QString a = addNode(project, QStringLiteral("A"));
    const QString b = addChild(project, a, QStringLiteral("B"));
    const QString c = addChild(project, b, QStringLiteral("C"));
    addRelation(project, c, a); // cycle back to the root
    const QString d = addChild(project, a, QStringLiteral("D"));
    // Four nodes now have five relations between them: without a record of visited nodes, a would
    // come back through c, and d would be listed once for each parent.
    addRelation(project, b, d); // D has two parents

    const QStringList withRoot = traversal.collectDescendantNodeIds(a, true);
    EXPECT_EQ(withRoot.size(), 4);
    EXPECT_EQ(asSet(withRoot), (QSet<QString>{a, b, c, d}));
    EXPECT_EQ(withRoot.front(), a);

    // The first walk logged the same messages with includeRoot true, so its lines are removed
    // before the second walk's data is read.
    logs.clear();
    const QStringList below = traversal.collectDescendantNodeIds(a);
    EXPECT_EQ(asSet(below), (QSet<QString>{b, c, d}));
    // The root is left out even though the cycle through c leads back to it: 4 nodes less the root
    // gives 3.
    EXPECT_EQ(below.size(), 3);
    EXPECT_EQ(logData(QStringLiteral("TreeTraversal"), QStringLiteral("Collecting descendant node IDs")),
              Json({{"rootNodeId", a}, {"includeRoot", false}}));
    EXPECT_EQ(logData(QStringLiteral("TreeTraversal"), QStringLiteral("Collected descendant IDs")),
              Json({{"descendantCount", 3}}));
}

// Exact lists are compared here, so a change in the order of the walk fails the test even when the
// same nodes are found.
TEST_F(TreeTraversalTest, ANodeMadeItsOwnAncestorEndsTheWalkInWalkOrder) {
    const QString project = addProject();
    const QString a = addNode(project, QStringLiteral("A"));
    const QString b = addChild(project, a, QStringLiteral("B"));
    const QString c = addChild(project, a, QStringLiteral("C"));
    const QString d = addChild(project, b, QStringLiteral("D"));
    const QString e = addChild(project, c, QStringLiteral("E"));
    addRelation(project, d, b); // B below its own child
    addRelation(project, e, a); // the root below its grandchild
    addRelation(project, e, e); // a node its own child

    // Depth first, the child of the later relation first, each node once.
    EXPECT_EQ(traversal.collectDescendantNodeIds(a, true), (QStringList{a, c, e, b, d}));
    EXPECT_EQ(traversal.collectDescendantNodeIds(b, true), (QStringList{b, d}));
    // Starting at e, its relation to itself adds nothing and a comes first. From a, the later
    // child c precedes b; c leads only to the visited e, and b then gives d.
    EXPECT_EQ(traversal.collectDescendantNodeIds(e), (QStringList{a, c, b, d}));
}

TEST_F(TreeTraversalTest, DescendantsStopAtTheProjectBoundary) {
    const QString plant = addProject();
    const QString other = addProject(QStringLiteral("Other"));
    const QString main = addNode(plant, QStringLiteral("Main"));
    const QString pump = addChild(plant, main, QStringLiteral("Pump"));
    const QString foreign = addNode(other, QStringLiteral("Foreign"));
    addRelation(plant, pump, foreign);                              // into another project's node
    addChild(plant, foreign, QStringLiteral("Behind the foreign")); // reachable only through it
    const QString stray = addNode(plant, QStringLiteral("Stray"));
    addRelation(other, pump, stray); // a relation of another project
    const QString motor = addChild(plant, pump, QStringLiteral("Motor"));

    EXPECT_EQ(traversal.collectDescendantNodeIds(main, true), (QStringList{main, pump, motor}));
    // The foreign node belongs to the other project, and the relation below it belongs to plant,
    // so the walk ends at its root.
    EXPECT_EQ(traversal.collectDescendantNodeIds(foreign, true), QStringList{foreign});
}

// The id has a relation but no node row. The relation is not followed, so the result holds the id
// itself or, without the root, nothing.
TEST_F(TreeTraversalTest, ARootWithoutARowStandsAlone) {
    const QString project = addProject();
    const QString child = addNode(project, QStringLiteral("Child"));
    const QString ghost = seedId('n');
    addRelation(project, ghost, child);

    EXPECT_EQ(traversal.collectDescendantNodeIds(ghost, true), QStringList{ghost});
    EXPECT_EQ(traversal.collectDescendantNodeIds(ghost), QStringList());
}

TEST_F(TreeTraversalTest, WalksStayInsideTheRootsProject) {
    const QString plant = addProject();
    const QString other = addProject(QStringLiteral("Other"));
    const QString main = addNode(plant, QStringLiteral("Main"));
    const QString pump = addChild(plant, main, QStringLiteral("Pump"));
    const QString foreign = addChild(other, addNode(other, QStringLiteral("Other main")), QStringLiteral("Foreign"));
    addRelation(plant, pump, foreign);                                 // names the root's project, ends in another
    addRelation(other, main, addNode(plant, QStringLiteral("Stray"))); // names another project
    const QString foreignChild = addChild(other, foreign, QStringLiteral("Foreign child"));

    EXPECT_EQ(traversal.collectDescendantNodeIds(main, true), (QStringList{main, pump}));

    const QStringList projectNodes = traversal.collectProjectNodeIds(plant);
    // The three are main, pump and the stray node, which counts as plant's although only another
    // project's relation leads to it.
    EXPECT_EQ(projectNodes.size(), 3);
    EXPECT_FALSE(projectNodes.contains(foreign));
    EXPECT_FALSE(projectNodes.contains(foreignChild));
}

TEST_F(TreeTraversalTest, ProjectNodesComeOnceInWalkOrder) {
    const QString project = addProject();
    const QString loose = addNode(project, QStringLiteral("Loose"));
    const QString main = addNode(project, QStringLiteral("Main"));
    const QString pump = addChild(project, main, QStringLiteral("Pump"));
    const QString motor = addChild(project, pump, QStringLiteral("Motor"));
    addRelation(project, motor, main); // a cycle does not repeat anything

    logs.clear();
    const QStringList collected = traversal.collectProjectNodeIds(project);
    // The unconnected node is included, and main is still reached although the cycle gives it a
    // parent. A search for starting points that took only parentless nodes would miss main, pump
    // and motor.
    EXPECT_EQ(collected, (QStringList{loose, main, pump, motor}));
    EXPECT_EQ(logData(QStringLiteral("TreeTraversal"), QStringLiteral("Collecting project node IDs")),
              Json({{"projectId", project}}));
    EXPECT_EQ(logData(QStringLiteral("TreeTraversal"), QStringLiteral("Collected project node IDs")),
              Json({{"nodeCount", 4}}));
}

TEST_F(TreeTraversalTest, LongIdListsAreBoundInChunks) {
    QStringList many;
    // 1001 is two full chunks of 500 and one id over, so the last chunk holds just "1000". An
    // empty list gives no chunk at all, not one empty chunk.
    for (int i = 0; i < 1001; ++i) {
        many << QString::number(i);
    }
    const std::vector<SqlParams> chunks = idChunks(many);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].size(), 500u);
    EXPECT_EQ(chunks[1].size(), 500u);
    EXPECT_EQ(chunks[2], SqlParams{QStringLiteral("1000")});
    EXPECT_TRUE(idChunks({}).empty());

    const QString project = addProject();
    const QString main = addWideTree(project, 1200, QLatin1Char('x'));
    const QStringList tree = traversal.collectDescendantNodeIds(main, true);
    EXPECT_EQ(tree.size(), 1200);
    // The tree is wider than one chunk, so the rows of all its ids must come back joined: 1200 ids
    // make 500, 500 and 200.
    EXPECT_EQ(selectWhereIn(db, db.nodes(), "id", tree).size(), 1200u);
}

} // namespace
} // namespace tovrin::db::tree_test
