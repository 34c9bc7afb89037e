/*
 * Copies a node with its subtree and checks the copy against the source, row by row or through
 * counts. Each test seeds a tree, makes a DuplicationContext, runs duplicateNodeTree and then uses
 * the context to find the copy of a given old id. The copied root is hung beside its source under
 * the same parent, while relations inside the subtree are rewritten to join copies with copies.
 * Nodes, general data, maintenance data, remarks and parameters are copied; measured values,
 * events and media stay with the source. A context serves one run, so a second copy needs a new
 * one.
 */
#include "core/infrastructure/database/extensions/node/node_duplication.h"
#include "core/util/json.h"
#include "tree_operations_fixture.h"

#include <QSet>

namespace tovrin::db::tree_test {
namespace {

class NodeDuplicationTest : public TreeOperationsTest {
protected:
    NodeDuplication duplication{db};
};

TEST_F(NodeDuplicationTest, ALeafIsCopiedWithItsDetailsBesideItself) {
    const QString project = addProject();
    const QString main = addNode(project, QStringLiteral("Main"));
    const QString leaf = addChild(project, main, QStringLiteral("Leaf"));
    addAllDetails(leaf);
    // A second row beside the one from addAllDetails, with a sort order of its own, so the copy
    // must carry over both rows and their order.
    addGeneralData(leaf, 7);
    addParameter(leaf, 3);
    // Set after seeding, so a copy that kept the creation time of its source would be noticed.
    wallClock->set(DateTime::utc(2026, 4, 1, 8, 30, 0));
    DuplicationContext context = newContext();

    duplication.duplicateNodeTree(context, leaf);

    const QString copyId = *context.getMappedId(leaf);
    EXPECT_EQ(copyId.size(), 26);
    EXPECT_NE(copyId, leaf);
    const Node copy = *node(copyId);
    const Node source = *node(leaf);
    EXPECT_EQ(copy.name, source.name);
    EXPECT_EQ(copy.type, source.type);
    EXPECT_EQ(copy.description, source.description);
    // The copied node keeps the user of its source. The new parent relation below is different: it
    // is made by this run and carries the acting user.
    EXPECT_EQ(copy.userId, kUser);
    EXPECT_EQ(copy.projectId, project);
    EXPECT_EQ(copy.createdAt.secondsSinceEpoch(), wallClock->now().secondsSinceEpoch());

    const Relation parent = db.selectSingle(db.relations(), Where::eq("target_id", copyId));
    EXPECT_EQ(parent.sourceId, main);
    EXPECT_EQ(parent.description, QStringLiteral("Duplicated relation"));
    EXPECT_EQ(parent.userId, kActingUser);
    EXPECT_EQ(parent.projectId, project);

    // Sorted by sort_order, so index 1 is the row added above with the value 7.
    const std::vector<GeneralData> generals =
        db.select(db.generalDatas(), Where::eq("node_id", copyId), QStringLiteral("sort_order"));
    ASSERT_EQ(generals.size(), 2u);
    EXPECT_EQ(generals[1].sortOrder, 7);
    EXPECT_EQ(generals[1].userId, kUser);
    EXPECT_EQ(count(QStringLiteral("maintenance_datas WHERE node_id = ?"), {copyId}), 1);
    EXPECT_EQ(count(QStringLiteral("remarks WHERE node_id = ?"), {copyId}), 1);
    const std::vector<PerformanceParameter> parameters =
        db.select(db.performanceParameters(), Where::eq("node_id", copyId), QStringLiteral("sort_order"));
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_EQ(parameters[1].sortOrder, 3);
    // Values, events and media are not part of a plain copy, even though the source has them and
    // the parameters they belong to are copied.
    EXPECT_EQ(count(QStringLiteral("performance_values WHERE node_id = ?"), {copyId}), 0);
    EXPECT_EQ(count(QStringLiteral("events WHERE node_id = ?"), {copyId}), 0);
    EXPECT_EQ(count(QStringLiteral("media_datas WHERE node_id = ?"), {copyId}), 0);
    EXPECT_EQ(count(QStringLiteral("performance_values")), 2); // the source keeps its own
    EXPECT_EQ(count(QStringLiteral("events")), 1);

    // The link to the parent is not included in relationCount. A leaf has no inner relations, so
    // the count is 0 while parentRelationCreated is true.
    EXPECT_EQ(logData(QStringLiteral("NodeDuplication"), QStringLiteral("Node tree duplicated successfully")),
              Json({{"rootNodeId", leaf}, {"nodeCount", 1}, {"relationCount", 0}, {"parentRelationCreated", true}}));
    EXPECT_EQ(
        logData(QStringLiteral("EntityDuplicator"), QStringLiteral("Parent relation created for duplicated root")),
        Json({{"originalRootId", leaf}, {"mappedRootId", copyId}, {"projectId", project}}));
}

TEST_F(NodeDuplicationTest, AThreeLevelSubtreeKeepsItsShapeAmongTheCopies) {
    const QString project = addProject();
    const QString main = addNode(project, QStringLiteral("Main"));
    const QString pump = addChild(project, main, QStringLiteral("Pump"));
    const QString motor = addChild(project, pump, QStringLiteral("Motor"));
    const QString casing = addChild(project, pump, QStringLiteral("Casing"));
    const QString bearing = addChild(project, motor, QStringLiteral("Bearing"));
    // Holds four relations: Main to Pump, Pump to Motor, Pump to Casing and Motor to Bearing.
    const auto before = db.select(db.relations());
    DuplicationContext context = newContext();

    duplication.duplicateNodeTree(context, pump);

    // Dereferences the lookup, so it may be used only for ids that the run has mapped.
    const auto copyOf = [&](const QString& id) { return *context.getMappedId(id); };
    QSet<QString> copies;
    for (const QString& id : {pump, motor, casing, bearing}) {
        copies.insert(copyOf(id));
        EXPECT_EQ(node(copyOf(id))->name, node(id)->name);
    }
    // Five seeded nodes and four copies; Main is not copied.
    EXPECT_EQ(count(QStringLiteral("nodes")), 9);
    // Sorts the names because the order in which childrenOf returns the children is not what is
    // tested.
    const auto childNames = [&](const QString& parent) {
        QStringList names;
        for (const Node& child : childrenOf(parent)) {
            names << child.name;
        }
        names.sort();
        return names;
    };
    EXPECT_EQ(childNames(copyOf(pump)), (QStringList{QStringLiteral("Casing"), QStringLiteral("Motor")}));
    EXPECT_EQ(childNames(copyOf(motor)), QStringList{QStringLiteral("Bearing")});
    EXPECT_EQ(childNames(copyOf(casing)), QStringList());
    EXPECT_EQ(childNames(main).size(), 2); // the source and its copy, side by side

    const std::vector<Relation> after = db.select(db.relations());
    // Three relations inside the subtree and one new link from Main to the copied root.
    EXPECT_EQ(after.size(), before.size() + 4);
    for (const Relation& relation : after) {
        if (copies.contains(relation.targetId)) {
            // A relation that leads to a copy must start at another copy or at Main. The other
            // branch catches the reverse mistake, a copy that points to an original node.
            EXPECT_TRUE(copies.contains(relation.sourceId) || relation.sourceId == main);
        } else {
            EXPECT_FALSE(copies.contains(relation.sourceId));
        }
    }
    // The same message is logged twice, first with the number of relations found and then with the
    // number written. Both are 3, since the parent link is handled separately.
    const QList<LogEntry> relationLogs = logs.withMessage(QStringLiteral("Duplicating relations"));
    ASSERT_EQ(relationLogs.size(), 2);
    EXPECT_EQ(relationLogs[0].tag, QStringLiteral("EntityDuplicator"));
    EXPECT_EQ(*relationLogs[0].data, Json({{"sourceCount", 3}}));
    EXPECT_EQ(*relationLogs[1].data, Json({{"duplicatedCount", 3}}));
}

// Builds a chain of five levels below Main, a side branch and a cycle, then checks both the order
// in which new ids were made and the content of the copied rows.
TEST_F(NodeDuplicationTest, ADeepSubtreeIsCopiedRowForRowWithIdsMadeTableByTable) {
    const QString project = addProject();
    const QString main = addNode(project, QStringLiteral("Main"));
    QStringList chain{main};
    for (int level = 1; level <= 5; ++level) {
        chain << addChild(project, chain.back(), QStringLiteral("Level ") + QString::number(level));
        addGeneralData(chain.back(), level);
        addMaintenanceData(chain.back());
        addRemark(chain.back());
        addParameter(chain.back(), level);
    }
    // Side gets no details, which is why six nodes are expected but only five rows in each detail
    // table.
    addChild(project, chain[2], QStringLiteral("Side"));
    addRelation(project, chain.back(), chain[2]); // bad data: a node below its own descendant
    const QStringList tables{QStringLiteral("nodes"),         QStringLiteral("relations"),
                             QStringLiteral("general_datas"), QStringLiteral("maintenance_datas"),
                             QStringLiteral("remarks"),       QStringLiteral("performance_parameters")};
    // The ids present before the run, needed to tell new rows from seeded ones.
    const auto before = idsByTable(tables);
    DuplicationContext context = newContext();

    duplication.duplicateNodeTree(context, chain[1]);

    // Six nodes, their six relations (the cycle's too), the new parent link, then the details.
    QStringList expected;
    // Appends a table name n times. The result is compared as a sequence, so making ids node by
    // node would fail even if the totals were right.
    const auto times = [&](const QString& table, int n) {
        for (int i = 0; i < n; ++i) {
            expected << table;
        }
    };
    times(QStringLiteral("nodes"), 6);
    // Four links along the chain from level 1 to level 5, one to Side, one that closes the cycle,
    // and the new parent link.
    times(QStringLiteral("relations"), 7);
    times(QStringLiteral("general_datas"), 5);
    times(QStringLiteral("maintenance_datas"), 5);
    times(QStringLiteral("remarks"), 5);
    times(QStringLiteral("performance_parameters"), 5);
    EXPECT_EQ(tablesOfNewIds(before, tables), expected);

    // Starts at 1 because index 0 is Main, which lies outside the copied subtree and has no entry
    // in the context.
    for (qsizetype level = 1; level < chain.size(); ++level) {
        const Node source = *node(chain[level]);
        Node copy = *node(*context.getMappedId(chain[level]));
        EXPECT_EQ(copy.createdAt, copy.updatedAt);
        // The id and the two times must differ from the source. Setting them to the source's
        // values lets one comparison of the whole row cover the remaining fields.
        copy.id = source.id;
        copy.createdAt = source.createdAt;
        copy.updatedAt = source.updatedAt;
        EXPECT_EQ(copy, source);
        const GeneralData generalSource = db.selectSingle(db.generalDatas(), Where::eq("node_id", chain[level]));
        GeneralData generalCopy =
            db.selectSingle(db.generalDatas(), Where::eq("node_id", *context.getMappedId(chain[level])));
        generalCopy.id = generalSource.id;
        // The node id is replaced here as well, since the copied row must belong to the copied
        // node.
        generalCopy.nodeId = generalSource.nodeId;
        generalCopy.createdAt = generalSource.createdAt;
        generalCopy.updatedAt = generalSource.updatedAt;
        EXPECT_EQ(generalCopy, generalSource);
    }
    EXPECT_EQ(node(*context.getMappedId(chain[1]))->createdAt.secondsSinceEpoch(),
              wallClock->now().secondsSinceEpoch());
    // The parent link uses Main's real id. Mapping it would mean that an ancestor had been pulled
    // into the copy.
    EXPECT_FALSE(context.getMappedId(main));
}

TEST_F(NodeDuplicationTest, TheMainNodeIsCopiedWithoutAParent) {
    const QString project = addProject();
    const QString main = addNode(project, QStringLiteral("Main"));
    addChild(project, main, QStringLiteral("Pump"));
    DuplicationContext context = newContext();

    // A root without a parent is no error: the subtree is copied, no parent link is written, and
    // the log records that the copy is an orphan.
    duplication.duplicateNodeTree(context, main);

    const QString copy = *context.getMappedId(main);
    EXPECT_EQ(count(QStringLiteral("relations WHERE target_id = ?"), {copy}), 0);
    EXPECT_EQ(childrenOf(copy).size(), 1u);
    EXPECT_EQ(
        logData(QStringLiteral("EntityDuplicator"),
                QStringLiteral("Parent relation missing for duplicated root \u2014 duplicated tree left as orphan")),
        Json({{"originalRootId", main}, {"mappedRootId", copy}, {"projectId", project}}));
    // The one relation is the copy of Main to Pump.
    EXPECT_EQ(logData(QStringLiteral("NodeDuplication"), QStringLiteral("Node tree duplicated successfully")),
              Json({{"rootNodeId", main}, {"nodeCount", 2}, {"relationCount", 1}, {"parentRelationCreated", false}}));
}

// A stray relation of another project that targets the root is no parent: the copy hangs under the root's
// own parent, in the root's project.
TEST_F(NodeDuplicationTest, TheParentIsLookedUpInTheRootsProjectOnly) {
    const QString project = addProject();
    const QString main = addNode(project, QStringLiteral("Main"));
    const QString leaf = addChild(project, main, QStringLiteral("Leaf"));
    const QString other = addProject(QStringLiteral("Other"));
    const QString foreignParent = addNode(other, QStringLiteral("Elsewhere"));
    // The leaf is now the target of two relations in two projects, so a lookup by target_id alone
    // would find both.
    addRelation(other, foreignParent, leaf);
    DuplicationContext context = newContext();

    duplication.duplicateNodeTree(context, leaf);

    const QString copy = *context.getMappedId(leaf);
    const std::vector<Relation> parents = db.select(db.relations(), Where::eq("target_id", copy));
    // Exactly one link: the foreign relation must not be copied along with the right one.
    ASSERT_EQ(parents.size(), 1u);
    EXPECT_EQ(parents.front().sourceId, main);
    EXPECT_EQ(parents.front().projectId, project);
}

TEST_F(NodeDuplicationTest, MappedOldIdsListTheNodesThenTheParameters) {
    const QString project = addProject();
    const QString main = addNode(project, QStringLiteral("Main"));
    const QString pump = addChild(project, main, QStringLiteral("Pump"));
    const QString motor = addChild(project, pump, QStringLiteral("Motor"));
    // Motor's parameter is added before Pump's, so the order of the parameters need not follow the
    // order of the nodes.
    const QString flow = addParameter(motor);
    const QString pressure = addParameter(pump);
    DuplicationContext context = newContext();

    duplication.duplicateNodeTree(context, pump);

    QStringList expected;
    // Reads the rows with no sort order given, so the expected list follows the order in which the
    // database returns them instead of assuming one.
    for (const Node& row : db.select(db.nodes(), Where::isIn("id", {pump, motor}))) {
        expected << row.id;
    }
    for (const PerformanceParameter& row :
         db.select(db.performanceParameters(), Where::isIn("node_id", {pump, motor}))) {
        expected << row.id;
    }
    EXPECT_EQ(context.mappedOldIds(), expected);
    // Checks the expected list itself: an id missing from both queries and from the context would
    // otherwise go unnoticed.
    EXPECT_EQ(QSet<QString>(expected.begin(), expected.end()), (QSet<QString>{pump, motor, flow, pressure}));
}

TEST_F(NodeDuplicationTest, TwoCopiesOfOneSourceShareNoId) {
    const QString project = addProject();
    const QString main = addNode(project, QStringLiteral("Main"));
    const QString pump = addChild(project, main, QStringLiteral("Pump"));
    addChild(project, pump, QStringLiteral("Motor"));
    addParameter(pump);
    DuplicationContext first = newContext();
    DuplicationContext second = newContext();

    duplication.duplicateNodeTree(first, pump);
    duplication.duplicateNodeTree(second, pump);

    QSet<QString> newIds;
    for (const DuplicationContext* context : {&first, &second}) {
        for (const QString& old : context->mappedOldIds()) {
            newIds.insert(*context->getMappedId(old));
        }
    }
    // Each run maps two nodes and one parameter, so two runs must give six different new ids.
    // Three would mean that the second run had reused those of the first.
    EXPECT_EQ(newIds.size(), 6);
    // Three seeded nodes and two copies from each run. The first copy lies beside Pump, not below
    // it, so the second run does not pick it up.
    EXPECT_EQ(count(QStringLiteral("nodes")), 7);
}

TEST_F(NodeDuplicationTest, AMissingRootChangesNothing) {
    const QString project = addProject();
    addChild(project, addNode(project, QStringLiteral("Main")), QStringLiteral("Pump"));
    const auto before = tableCounts();

    DuplicationContext context = newContext();
    // The seeded id has no node row. The run must throw, and no caller's transaction is there to
    // undo rows written before that.
    EXPECT_THROW(duplication.duplicateNodeTree(context, seedId('n')), StateError);

    EXPECT_EQ(tableCounts(), before);
}

// A root with two parents (left by a peer) is copied under the parent the tree numbers it by: parents in
// the order of their first relation (created_at, then id), the last of them. Here P's first relation is
// the older, so Q counts, although P's relation to the root is the newer one.
TEST_F(NodeDuplicationTest, ARootWithTwoParentsIsCopiedUnderTheParentMetLast) {
    const QString project = addProject();
    const QString main = addNode(project, QStringLiteral("Main"));
    const QString p = addChild(project, main, QStringLiteral("P"));
    const QString q = addChild(project, main, QStringLiteral("Q"));
    addChild(project, p, QStringLiteral("Z"));                      // P's first relation
    const QString root = addChild(project, q, QStringLiteral("X")); // Q's first relation
    addRelation(project, p, root);                                  // the newest relation to X, from P
    DuplicationContext context = newContext();

    duplication.duplicateNodeTree(context, root);

    const std::vector<Relation> parents = db.select(db.relations(), Where::eq("target_id", *context.getMappedId(root)));
    // Although the root has two parents, the copy gets a single link.
    ASSERT_EQ(parents.size(), 1u);
    EXPECT_EQ(parents.front().sourceId, q);
    EXPECT_EQ(parents.front().description, QStringLiteral("Duplicated relation"));
}

TEST_F(NodeDuplicationTest, OfTwoParentsInOneSecondTheLaterIdCounts) {
    const QString project = addProject();
    const QString main = addNode(project, QStringLiteral("Main"));
    const QString first = addNode(project, QStringLiteral("First"));
    const QString second = addNode(project, QStringLiteral("Second"));
    const QString root = addNode(project, QStringLiteral("Root"));
    // Seeded ids rise with the sequence, and every seeded relation has the seed time.
    addRelation(project, main, first);
    addRelation(project, main, second);
    addRelation(project, second, root);
    // Second's first relation was made before First's, so the parents are met in the order Second,
    // First, and First counts. Going by node ids would give the opposite answer, because First was
    // created before Second.
    addRelation(project, first, root);
    DuplicationContext context = newContext();

    duplication.duplicateNodeTree(context, root);

    EXPECT_EQ(db.selectSingle(db.relations(), Where::eq("target_id", *context.getMappedId(root))).sourceId, first);
}

TEST_F(NodeDuplicationTest, RollsBackWithTheCallersTransaction) {
    const QString project = addProject();
    const QString pump = addChild(project, addNode(project, QStringLiteral("Main")), QStringLiteral("Pump"));
    addAllDetails(pump);
    const auto before = tableCounts();
    DuplicationContext context = newContext();

    // The copy has to belong to the caller's transaction, so that a failure after it returns still
    // removes the copied rows.
    EXPECT_THROW(db.transaction([&] {
        duplication.duplicateNodeTree(context, pump);
        throw StateError(QStringLiteral("recording failed"));
    }),
                 StateError);

    EXPECT_EQ(tableCounts(), before);
}

} // namespace
} // namespace tovrin::db::tree_test
