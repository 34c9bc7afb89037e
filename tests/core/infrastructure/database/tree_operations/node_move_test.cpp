/*
 * Moves or copies a subtree under another parent and checks the rows, links, times and log entries
 * that result. A move is a copy under new ids followed by the removal of the source, so table
 * counts stay the same and the context tells which new id stands for which old one. A cut takes
 * values, events, attachments and media along, whereas a plain copy leaves them with the source.
 * Bad arguments raise a StateError and leave the row counts as they were. Each test starts from
 * the tree built in SetUp.
 */
#include "core/infrastructure/database/extensions/node/node_move.h"
#include "core/util/json.h"
#include "tree_operations_fixture.h"

#include <QSet>

namespace tovrin::db::tree_test {
namespace {

class NodeMoveTest : public TreeOperationsTest {
protected:
    NodeMove move{db};
    // Ids of the seeded tree, filled in by SetUp before each test.
    QString project;
    QString main;
    QString source;
    QString first;
    QString second;
    QString target;

    // Main → Source → {First, Second}, Main → Target; the source subtree carries every kind of row.
    void SetUp() override {
        project = addProject();
        main = addNode(project, QStringLiteral("Main"));
        source = addChild(project, main, QStringLiteral("Source"));
        first = addChild(project, source, QStringLiteral("First"));
        second = addChild(project, source, QStringLiteral("Second"));
        target = addChild(project, main, QStringLiteral("Target"));
        // Main and Target get no details, so the detail rows in the database all belong to the
        // source subtree. The tests rely on this when they read whole tables.
        addAllDetails(source);
        addAllDetails(first);
        addAllDetails(second);
    }

    // Returns the message of a StateError, or a marker that matches no expected message if nothing
    // was thrown. Other exceptions pass through and fail the test.
    QString failureOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const StateError& error) {
            return error.message();
        }
        return QStringLiteral("<no failure>");
    }
};

TEST_F(NodeMoveTest, CutAndPasteMovesTheWholeSubtreeWithEveryRow) {
    const auto before = tableCounts();
    // Kept from before the move, because the old image rows are gone afterwards.
    const std::vector<Image> sourceImages = db.select(db.images());
    DuplicationContext context = newContext();

    // The two flags are deleteOriginal and whether the children go along; then come the new name
    // of the root, the source and the target parent.
    move.moveNodeTree(context, true, true, QStringLiteral("Moved source"), source, target);

    EXPECT_EQ(tableCounts(), before); // every row was replaced by its copy
    for (const QString& id : {source, first, second}) {
        EXPECT_FALSE(node(id));
        EXPECT_EQ(count(QStringLiteral("general_datas WHERE node_id = ?"), {id}), 0);
        EXPECT_EQ(count(QStringLiteral("events WHERE node_id = ?"), {id}), 0);
        EXPECT_EQ(count(QStringLiteral("performance_values WHERE node_id = ?"), {id}), 0);
    }
    const std::vector<Node> underTarget = childrenOf(target);
    ASSERT_EQ(underTarget.size(), 1u);
    const Node root = underTarget.front();
    EXPECT_EQ(root.id, *context.getMappedId(source));
    EXPECT_EQ(root.name, QStringLiteral("Moved source"));
    const Relation moved = db.selectSingle(db.relations(), Where::eq("target_id", root.id));
    EXPECT_EQ(moved.description, QStringLiteral("Moved relation"));
    EXPECT_EQ(moved.userId, kActingUser);
    EXPECT_EQ(moved.projectId, project);
    QStringList childNames;
    for (const Node& child : childrenOf(root.id)) {
        childNames << child.name;
    }
    childNames.sort();
    EXPECT_EQ(childNames, (QStringList{QStringLiteral("First"), QStringLiteral("Second")}));
    EXPECT_EQ(childrenOf(main).size(), 1u); // only the target is left under main

    for (const QString& id : {source, first, second}) {
        const QString copy = *context.getMappedId(id);
        EXPECT_EQ(count(QStringLiteral("general_datas WHERE node_id = ?"), {copy}), 1);
        EXPECT_EQ(count(QStringLiteral("maintenance_datas WHERE node_id = ?"), {copy}), 1);
        EXPECT_EQ(count(QStringLiteral("remarks WHERE node_id = ?"), {copy}), 1);
        // The node id is bound twice: a copied value must belong to the copied node and also point
        // to a parameter of that node. A value still tied to the old parameter would not be
        // counted.
        EXPECT_EQ(count(QStringLiteral("performance_values WHERE node_id = ? AND parameter_id IN (SELECT id FROM "
                                       "performance_parameters WHERE node_id = ?)"),
                        {copy, copy}),
                  2);
        EXPECT_EQ(count(QStringLiteral("event_attachments WHERE event_id IN (SELECT id FROM events WHERE node_id = ?)"),
                        {copy}),
                  2);
        EXPECT_EQ(count(QStringLiteral("media_data_images WHERE media_data_id IN (SELECT id FROM media_datas WHERE "
                                       "node_id = ?)"),
                        {copy}),
                  2);
    }
    for (const Image& image : sourceImages) {
        // The image row has a new id but keeps its path, and one row refers to it. The stored file
        // is shared across the move, so removing the source must not delete it.
        EXPECT_FALSE(db.selectSingleOrNull(db.images(), Where::eq("id", image.id)));
        EXPECT_EQ(count(QStringLiteral("images WHERE local_path = ?"), {image.localPath}), 1);
        EXPECT_TRUE(storedFileExists(image.localPath));
    }
    EXPECT_EQ(context.mappedOldIds().size(), 9); // three nodes, three parameters, three events
    EXPECT_EQ(logData(QStringLiteral("NodeMove"), QStringLiteral("Moving node tree")),
              Json({{"sourceNodeId", source}, {"targetParentId", target}, {"deleteOriginal", true}}));
    EXPECT_EQ(logData(QStringLiteral("NodeMove"), QStringLiteral("Node tree moved successfully")),
              Json({{"sourceNodeId", source}, {"targetParentId", target}, {"nodeCount", 3}, {"deleteOriginal", true}}));
}

TEST_F(NodeMoveTest, MovedRowsCarryTheTimeOfTheMove) {
    // Set after SetUp has seeded the rows, so times carried over from the source would show.
    wallClock->set(DateTime::utc(2026, 5, 2, 11, 15, 30));
    const qint64 movedAt = wallClock->now().secondsSinceEpoch();
    DuplicationContext context = newContext();

    move.moveNodeTree(context, true, true, QStringLiteral("Source"), source, target);

    const std::vector<PerformanceValue> values = db.select(db.performanceValues());
    const std::vector<Event> events = db.select(db.events());
    // Three nodes with two values and one event each.
    ASSERT_EQ(values.size(), 6u);
    ASSERT_EQ(events.size(), 3u);
    for (const PerformanceValue& value : values) {
        EXPECT_EQ(value.createdAt.secondsSinceEpoch(), movedAt);
    }
    for (const Event& event : events) {
        EXPECT_EQ(event.createdAt.secondsSinceEpoch(), movedAt);
        EXPECT_EQ(event.updatedAt.secondsSinceEpoch(), movedAt);
        // The times are renewed, but the content of the event is kept.
        EXPECT_EQ(event.tags, QStringLiteral("repair"));
    }
    const Relation moved = db.selectSingle(db.relations(), Where::eq("source_id", target));
    EXPECT_EQ(moved.createdAt.secondsSinceEpoch(), movedAt);
}

TEST_F(NodeMoveTest, CopyingWithoutChildrenCopiesTheNodeAlone) {
    const auto before = tableCounts();
    DuplicationContext context = newContext();

    move.moveNodeTree(context, false, false, QStringLiteral("Source copy"), source, target);

    const std::vector<Node> underTarget = childrenOf(target);
    ASSERT_EQ(underTarget.size(), 1u);
    EXPECT_EQ(underTarget.front().name, QStringLiteral("Source copy"));
    EXPECT_TRUE(childrenOf(underTarget.front().id).empty());
    EXPECT_EQ(childrenOf(source).size(), 2u);
    // The children were not copied, so they have no entry either.
    EXPECT_EQ(context.mappedOldIds().size(), 2); // the node and its parameter

    auto expected = before;
    for (const char* table :
         {"nodes", "relations", "general_datas", "maintenance_datas", "remarks", "performance_parameters"}) {
        // One row more in each of these tables; for relations it is the link from Target to the
        // copy.
        expected[QString::fromLatin1(table)] += 1;
    }
    EXPECT_EQ(tableCounts(), expected); // no values, events, attachments or media copied
}

TEST_F(NodeMoveTest, AMoveWithoutChildrenStillKeepsTheChildren) {
    // A cut always takes its subtree along; the children are never deleted uncopied.
    const auto before = tableCounts();
    DuplicationContext context = newContext();
    move.moveNodeTree(context, true, false, QStringLiteral("Moved source"), source, target);
    // Had the two children been deleted without being copied, the node count would be two lower.
    EXPECT_EQ(tableCounts(), before);
    const std::vector<Node> underTarget = childrenOf(target);
    ASSERT_EQ(underTarget.size(), 1u);
    EXPECT_EQ(childrenOf(underTarget.front().id).size(), 2u);
}

TEST_F(NodeMoveTest, CopyingUnderItsOwnDescendantCopiesTheSubtreeOnce) {
    DuplicationContext context = newContext();

    // Allowed because the source stays in place. The subtree must be settled before the new link
    // under First is followed, or the copy would be found below First and copied again.
    move.moveNodeTree(context, false, true, QStringLiteral("Source copy"), source, first);

    EXPECT_EQ(count(QStringLiteral("nodes")), 5 + 3);
    const std::vector<Node> underFirst = childrenOf(first);
    ASSERT_EQ(underFirst.size(), 1u);
    EXPECT_EQ(underFirst.front().name, QStringLiteral("Source copy"));
    EXPECT_EQ(childrenOf(underFirst.front().id).size(), 2u);
    // The new link belongs to the original First; its copy must not get one too.
    EXPECT_TRUE(childrenOf(*context.getMappedId(first)).empty());
}

TEST_F(NodeMoveTest, FailuresLeaveTheDatabaseUnchanged) {
    const QString ghost = seedId('n');
    const QString foreignTarget = addNode(addProject(QStringLiteral("Other")), QStringLiteral("Elsewhere"));
    // The fields share names with members of the fixture. In the rows below, source, target and
    // first are the fixture's ids.
    const struct {
        QString source;
        QString target;
        bool deleteOriginal;
        QString message;
    } cases[] = {
        {ghost, target, true, QStringLiteral("Source node ") + ghost + QStringLiteral(" no longer exists")},
        {source, ghost, false, QStringLiteral("Target parent ") + ghost + QStringLiteral(" does not exist")},
        {source, foreignTarget, true,
         QStringLiteral("Target parent ") + foreignTarget + QStringLiteral(" belongs to another project")},
        {source, foreignTarget, false,
         QStringLiteral("Target parent ") + foreignTarget + QStringLiteral(" belongs to another project")},
        {source, first, true, QStringLiteral("Cannot move node into its own descendant (cycle detected)")},
        {source, source, true, QStringLiteral("Cannot move node into its own descendant (cycle detected)")},
    };
    // Taken after the foreign project and node were added, so they are part of the expected state.
    const auto before = tableCounts();
    for (const auto& c : cases) {
        // A new context for each case keeps ids mapped by a failed run out of the next one.
        DuplicationContext context = newContext();
        EXPECT_EQ(failureOf([&] {
                      move.moveNodeTree(context, c.deleteOriginal, true, QStringLiteral("X"), c.source, c.target);
                  }),
                  c.message);
        // Checked after each case, with no caller's transaction that could undo rows already
        // written.
        EXPECT_EQ(tableCounts(), before);
    }
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Node tree moved successfully")).isEmpty());
}

TEST_F(NodeMoveTest, RollsBackWithTheCallersTransaction) {
    const auto before = tableCounts();
    DuplicationContext context = newContext();

    EXPECT_THROW(db.transaction([&] {
        move.moveNodeTree(context, true, true, QStringLiteral("Moved"), source, target);
        addChangelog(project);
        throw StateError(QStringLiteral("recording failed"));
    }),
                 StateError);

    EXPECT_EQ(tableCounts(), before);
    // A completed move leaves the node counts equal as well, so the place of the subtree is
    // checked directly.
    EXPECT_TRUE(node(source));
    EXPECT_TRUE(childrenOf(target).empty());
}

TEST_F(NodeMoveTest, ALargeSubtreeMovesInChunks) {
    const QString wide = addWideTree(project, 1200, QLatin1Char('x'));
    // Puts the wide tree under Main, so its root has a parent before the move.
    addRelation(project, main, wide);
    DuplicationContext context = newContext();

    move.moveNodeTree(context, true, true, QStringLiteral("Moved"), wide, target);

    EXPECT_EQ(count(QStringLiteral("nodes WHERE id LIKE 'x%'")), 0);
    // The 1200 moved nodes and the five from SetUp. A chunk that was copied but not deleted, or
    // the reverse, would change the total.
    EXPECT_EQ(count(QStringLiteral("nodes")), 1200 + 5);
    EXPECT_EQ(count(QStringLiteral("general_datas")), 1200 + 3);
    // The root of the wide tree has ten direct children, and its copy must have the same number.
    EXPECT_EQ(childrenOf(*context.getMappedId(wide)).size(), 10u);
}

} // namespace
} // namespace tovrin::db::tree_test
