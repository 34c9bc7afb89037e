/*
 * Seeds small project trees through the fixture, deletes one node with what lies below it, and
 * checks which rows, files and log entries are left. Where a table snapshot is used, it is taken
 * before the deletion and lowered by the rows that should go, so a row lost from a neighbouring
 * node shows up too. The log data is compared because it reports how many nodes and images the
 * walk found.
 */
#include "core/infrastructure/database/extensions/node/cascade_node_deletion.h"
#include "core/util/json.h"
#include "tree_operations_fixture.h"

namespace tovrin::db::tree_test {
namespace {

class CascadeNodeDeletionTest : public TreeOperationsTest {
protected:
    // Works on the fixture's own db, so it sees the seeded rows and takes part in a transaction
    // opened on db.
    CascadeNodeDeletion cascade{db};
};

TEST_F(CascadeNodeDeletionTest, DeletingALeafRemovesItsRowsAndTheLinkFromItsParentOnly) {
    const QString project = addProject();
    const QString main = addNode(project, QStringLiteral("Main"));
    const QString leaf = addChild(project, main, QStringLiteral("Leaf"));
    const QString sibling = addChild(project, main, QStringLiteral("Sibling"));
    addGeneralData(leaf);
    addMaintenanceData(leaf);
    addRemark(leaf);
    // The sibling fills the same tables, so a delete that ignored the node id would lower the
    // counts by more than one.
    addAllDetails(sibling);
    auto expected = tableCounts();
    expected[QStringLiteral("nodes")] -= 1;
    expected[QStringLiteral("relations")] -= 1;
    expected[QStringLiteral("general_datas")] -= 1;
    expected[QStringLiteral("maintenance_datas")] -= 1;
    expected[QStringLiteral("remarks")] -= 1;

    cascade.deleteNodeCascade(leaf);

    EXPECT_EQ(tableCounts(), expected);
    EXPECT_FALSE(node(leaf));
    ASSERT_EQ(childrenOf(main).size(), 1u);
    EXPECT_EQ(childrenOf(main).front().id, sibling);
    EXPECT_EQ(logData(QStringLiteral("CascadeNodeDeletion"), QStringLiteral("Deleting node cascade")),
              Json({{"nodeId", leaf}}));
    EXPECT_EQ(logData(QStringLiteral("CascadeNodeDeletion"), QStringLiteral("Node cascade deleted successfully")),
              Json({{"nodeId", leaf}, {"nodeCount", 1}}));
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Media cascade deleted")).isEmpty()); // the leaf had no media
}

TEST_F(CascadeNodeDeletionTest, ASubtreeGoesWithPerformanceEventsAndMediaWhileFilesStay) {
    const QString project = addProject();
    const QString main = addNode(project, QStringLiteral("Main"));
    addAllDetails(main);
    const QString pump = addChild(project, main, QStringLiteral("Pump"));
    const QString motor = addChild(project, pump, QStringLiteral("Motor"));
    // Taken after Pump and Motor exist but before Motor gets its details. The expected result is
    // therefore this snapshot less two nodes and two relations, and any detail row left behind
    // makes a count too high.
    const auto untouched = tableCounts();
    addAllDetails(motor);
    const std::vector<Image> motorImages = db.select(
        db.images(), Where::raw(QStringLiteral("id IN (SELECT image_id FROM media_data_images WHERE "
                                               "media_data_id IN (SELECT id FROM media_datas WHERE node_id = ?))"),
                                {motor}));
    // Read before the deletion, as the rows are needed to find the files afterwards. There is no
    // filter, so attachments of Main are in the list too.
    const std::vector<EventAttachment> motorAttachments = db.select(db.eventAttachments());
    ASSERT_EQ(motorImages.size(), 2u);

    cascade.deleteNodeCascade(pump);

    auto expected = untouched;
    expected[QStringLiteral("nodes")] -= 2;
    expected[QStringLiteral("relations")] -= 2;
    EXPECT_EQ(tableCounts(), expected);
    EXPECT_EQ(childrenOf(main).size(), 0u);
    for (const Image& image : motorImages) {
        EXPECT_TRUE(storedFileExists(image.localPath));
    }
    for (const EventAttachment& attachment : motorAttachments) {
        EXPECT_TRUE(storedFileExists(attachment.filePath));
    }
    EXPECT_EQ(logData(QStringLiteral("CascadeNodeDeletion"), QStringLiteral("Deleting media cascade for nodes")),
              Json({{"nodeCount", 2}}));
    // Motor brings one media row with two images; Pump has none but still counts among the two
    // nodes above.
    EXPECT_EQ(logData(QStringLiteral("CascadeNodeDeletion"), QStringLiteral("Media cascade deleted")),
              Json({{"mediaDataCount", 1}, {"imageCount", 2}}));
    EXPECT_EQ(logData(QStringLiteral("CascadeNodeDeletion"), QStringLiteral("Node cascade deleted successfully")),
              Json({{"nodeId", pump}, {"nodeCount", 2}}));
}

TEST_F(CascadeNodeDeletionTest, ACycleIsDeletedOnce) {
    const QString project = addProject();
    const QString main = addNode(project, QStringLiteral("Main"));
    const QString a = addChild(project, main, QStringLiteral("A"));
    const QString b = addChild(project, a, QStringLiteral("B"));
    const QString c = addChild(project, b, QStringLiteral("C"));
    addRelation(project, c, a);
    // Five relations now exist: Main to A, A to B, B to C, C to A and A to C. A walk that did not
    // remember visited nodes would circle forever or count C twice; the log must say three nodes.
    addRelation(project, a, c); // C has two parents

    cascade.deleteNodeCascade(a);

    EXPECT_EQ(count(QStringLiteral("nodes")), 1);
    EXPECT_EQ(count(QStringLiteral("relations")), 0);
    EXPECT_TRUE(node(main));
    EXPECT_EQ(logData(QStringLiteral("CascadeNodeDeletion"), QStringLiteral("Node cascade deleted successfully")),
              Json({{"nodeId", a}, {"nodeCount", 3}}));
}

TEST_F(CascadeNodeDeletionTest, AnIdWithoutARowDeletesOnlyWhatStillRefersToIt) {
    const QString project = addProject();
    const QString main = addNode(project, QStringLiteral("Main"));
    const QString ghost = seedId('n');
    addRelation(project, main, ghost);
    addRemark(ghost);

    cascade.deleteNodeCascade(ghost);

    EXPECT_EQ(count(QStringLiteral("relations")), 0);
    EXPECT_EQ(count(QStringLiteral("remarks")), 0);
    EXPECT_TRUE(node(main));
    // The count covers the requested id itself, so it is 1 although no node row was there to
    // delete.
    EXPECT_EQ(logData(QStringLiteral("CascadeNodeDeletion"), QStringLiteral("Node cascade deleted successfully")),
              Json({{"nodeId", ghost}, {"nodeCount", 1}}));
}

TEST_F(CascadeNodeDeletionTest, RollsBackWithTheCallersTransaction) {
    const QString project = addProject();
    const QString main = addNode(project, QStringLiteral("Main"));
    const QString pump = addChild(project, main, QStringLiteral("Pump"));
    addAllDetails(pump);
    const auto before = tableCounts();

    // The deletion must not commit on its own: the exception has to undo both the changelog row
    // and the cascade.
    EXPECT_THROW(db.transaction([&] {
        addChangelog(project); // the caller's own record of the deletion
        cascade.deleteNodeCascade(pump);
        throw StateError(QStringLiteral("caller failed"));
    }),
                 StateError);

    EXPECT_EQ(tableCounts(), before);
}

TEST_F(CascadeNodeDeletionTest, ALargeSubtreeIsDeletedInChunks) {
    const QString project = addProject();
    const QString keep = addNode(project, QStringLiteral("Other"));
    addGeneralData(keep);
    const QString main = addWideTree(project, 1200, QLatin1Char('x'));
    // Builds the id of the node numbered 1199: "xn" and 24 digits padded with zeros. Details on a
    // high-numbered node show whether later chunks are cleared as well.
    addAllDetails(QStringLiteral("xn%1").arg(1199, 24, 10, QLatin1Char('0')));

    cascade.deleteNodeCascade(main);

    EXPECT_EQ(count(QStringLiteral("nodes")), 1);
    EXPECT_EQ(count(QStringLiteral("relations")), 0);
    EXPECT_EQ(count(QStringLiteral("general_datas")), 1);
    // Counts cannot be negative, so a sum of zero means each of the three tables is empty.
    EXPECT_EQ(count(QStringLiteral("images")) + count(QStringLiteral("events")) +
                  count(QStringLiteral("performance_values")),
              0);
}

} // namespace
} // namespace tovrin::db::tree_test
