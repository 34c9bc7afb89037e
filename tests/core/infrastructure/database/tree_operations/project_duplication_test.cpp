/*
 * Exercises ProjectDuplication, which copies a project with its nodes, relations and part of the
 * node details under new ids. A test seeds a source project, passes a fresh DuplicationContext to
 * the call and then inspects both the tables and the context, whose mapping leads from a source
 * node to its copy. Source and copies live in the same tables, so whole-table counts include both.
 * The tests also cover rows that point into another project, a source without a project row,
 * rollback and the order in which ids are made.
 */
#include "core/infrastructure/database/extensions/project/project_duplication.h"
#include "core/util/json.h"
#include "tree_operations_fixture.h"

#include <QSet>

namespace tovrin::db::tree_test {
namespace {

class ProjectDuplicationTest : public TreeOperationsTest {
protected:
    ProjectDuplication duplication{db};
};

// The source is a chain, Main above Pump above Motor, with details on the first two nodes only.
// That is why the detail counts below are 2 while the node count is 3.
TEST_F(ProjectDuplicationTest, TheCopyIsANewProjectOfTheActingUserWithTheSameTree) {
    const QString plant = addProject();
    const QString main = addNode(plant, QStringLiteral("Main"));
    const QString pump = addChild(plant, main, QStringLiteral("Pump"));
    addChild(plant, pump, QStringLiteral("Motor"));
    addAllDetails(main);
    addAllDetails(pump);
    addChangelog(plant);
    // Read before the copy is made, so the list holds just the four seeded images and can tell
    // source rows from copied ones later.
    const std::vector<Image> sourceImages = db.select(db.images());
    // Reads the real clock, not the fixture's fake one, because the check on addedAt is about a
    // time that does not come from wallClock. The value is in whole seconds and taken before the
    // call, so it can serve as a lower bound.
    const qint64 startedAt = QDateTime::currentSecsSinceEpoch();
    DuplicationContext context = newContext();

    const QString copyId = duplication.duplicateProjectWithDependencies(context, QStringLiteral("Plant (copy)"), plant);

    const Project copy = db.selectSingle(db.projects(), Where::eq("id", copyId));
    EXPECT_EQ(copy.name, QStringLiteral("Plant (copy)"));
    EXPECT_EQ(copy.userId, kActingUser);
    EXPECT_EQ(copy.description, QStringLiteral("Line 3"));
    // Exact equality works because wallClock stands still here: the id generator advances a clock
    // of its own.
    EXPECT_EQ(copy.createdAt.secondsSinceEpoch(), wallClock->now().secondsSinceEpoch());
    EXPECT_GE(copy.addedAt.secondsSinceEpoch(), startedAt); // the column's default: the copy arrived now

    const std::vector<Node> nodes = db.select(db.nodes(), Where::eq("project_id", copyId));
    ASSERT_EQ(nodes.size(), 3u);
    // Only the project passes to the acting user; the copied nodes keep the user of their source
    // rows.
    for (const Node& row : nodes) {
        EXPECT_EQ(row.userId, kUser);
    }
    // The context keeps its mapping from source id to copy id after the call, which is how the
    // test finds the copy of a given node.
    const QString mainCopy = *context.getMappedId(main);
    ASSERT_EQ(childrenOf(mainCopy).size(), 1u);
    EXPECT_EQ(childrenOf(mainCopy).front().name, QStringLiteral("Pump"));
    EXPECT_EQ(childrenOf(*context.getMappedId(pump)).front().name, QStringLiteral("Motor"));
    EXPECT_EQ(count(QStringLiteral("relations WHERE project_id = ?"), {copyId}), 2);

    const std::vector<MediaData> media =
        db.select(db.mediaDatas(), Where::isIn("node_id", {mainCopy, *context.getMappedId(pump)}));
    ASSERT_EQ(media.size(), 2u);
    QSet<QString> copiedPaths;
    for (const MediaData& row : media) {
        // Goes from the media data over the link rows to the images, so a copy whose links still
        // pointed at the source images would fail the id check.
        for (const MediaDataImage& link : db.select(db.mediaDataImages(), Where::eq("media_data_id", row.id))) {
            const Image image = db.selectSingle(db.images(), Where::eq("id", link.imageId));
            EXPECT_FALSE(std::any_of(sourceImages.begin(), sourceImages.end(),
                                     [&](const Image& source) { return source.id == image.id; }));
            copiedPaths.insert(image.localPath);
        }
    }
    QSet<QString> sourcePaths;
    for (const Image& image : sourceImages) {
        sourcePaths.insert(image.localPath);
        EXPECT_TRUE(storedFileExists(image.localPath));
    }
    EXPECT_EQ(copiedPaths, sourcePaths); // own rows, same files
    // Four source images plus four copies. Two media data with two images each make up the four.
    EXPECT_EQ(count(QStringLiteral("images")), 8);

    // Appended to a table name and handed to count, which puts its SELECT in front. It limits the
    // rows to those hanging off nodes of the copy.
    const QString copied = QStringLiteral(" WHERE node_id IN (SELECT id FROM nodes WHERE project_id = ?)");
    EXPECT_EQ(count(QStringLiteral("general_datas") + copied, {copyId}), 2);
    EXPECT_EQ(count(QStringLiteral("maintenance_datas") + copied, {copyId}), 2);
    EXPECT_EQ(count(QStringLiteral("remarks") + copied, {copyId}), 2);
    // Performance data, events and change records are not carried over, although the source has
    // them on both detailed nodes.
    EXPECT_EQ(count(QStringLiteral("performance_parameters") + copied, {copyId}), 0);
    EXPECT_EQ(count(QStringLiteral("performance_values") + copied, {copyId}), 0);
    EXPECT_EQ(count(QStringLiteral("events") + copied, {copyId}), 0);
    EXPECT_EQ(count(QStringLiteral("changelogs WHERE project_id = ?"), {copyId}), 0);

    EXPECT_EQ(logData(QStringLiteral("ProjectDuplication"), QStringLiteral("Duplicating project with dependencies")),
              Json({{"projectId", plant}}));
    EXPECT_EQ(logData(QStringLiteral("ProjectDuplication"), QStringLiteral("Project duplicated successfully")),
              Json({{"projectId", plant}, {"newProjectId", copyId}, {"nodeCount", 3}, {"relationCount", 2}}));
}

// The source project has one node of its own and a relation whose target belongs to the other
// project. Copying must stop at the project border instead of following that relation.
TEST_F(ProjectDuplicationTest, NothingOfAnotherProjectIsCopied) {
    const QString plant = addProject();
    const QString other = addProject(QStringLiteral("Other"));
    const QString main = addNode(plant, QStringLiteral("Main"));
    const QString foreign = addNode(other, QStringLiteral("Foreign"));
    addChild(other, foreign, QStringLiteral("Foreign child"));
    addAllDetails(foreign);
    addRelation(plant, main, foreign); // a bad replayed row reaching into the other project
    DuplicationContext context = newContext();

    const QString copyId = duplication.duplicateProjectWithDependencies(context, QStringLiteral("Copy"), plant);

    EXPECT_EQ(context.mappedOldIds(), QStringList{main});
    EXPECT_EQ(count(QStringLiteral("nodes WHERE project_id = ?"), {copyId}), 1);
    // The relation is left out altogether: its target was not copied, so the copy has nothing it
    // could point to.
    EXPECT_EQ(count(QStringLiteral("relations WHERE project_id = ?"), {copyId}), 0);
    // Three seeded nodes and the one copy. The next two counts stay at 1 because the only details
    // sit on the foreign node.
    EXPECT_EQ(count(QStringLiteral("nodes")), 4);
    EXPECT_EQ(count(QStringLiteral("general_datas")), 1);
    EXPECT_EQ(count(QStringLiteral("media_datas")), 1);
}

TEST_F(ProjectDuplicationTest, AMissingSourceProjectFailsAndChangesNothing) {
    const QString ghost = seedId('p');
    // Gives the ghost project something that could be copied, so unchanged counts show that not
    // even its node was duplicated.
    addNode(ghost, QStringLiteral("Orphan"));
    const auto before = tableCounts();
    DuplicationContext context = newContext();

    EXPECT_THROW(duplication.duplicateProjectWithDependencies(context, QStringLiteral("Copy"), ghost), StateError);

    EXPECT_EQ(tableCounts(), before);
}

TEST_F(ProjectDuplicationTest, RollsBackWithTheCallersTransaction) {
    const QString plant = addProject();
    addAllDetails(addNode(plant, QStringLiteral("Main")));
    const auto before = tableCounts();
    DuplicationContext context = newContext();

    EXPECT_THROW(db.transaction([&] {
        duplication.duplicateProjectWithDependencies(context, QStringLiteral("Copy"), plant);
        // The duplication has finished by now, so the rollback has to undo a complete copy and not
        // one that broke off.
        throw StateError(QStringLiteral("caller failed"));
    }),
                 StateError);

    EXPECT_EQ(tableCounts(), before);
}

TEST_F(ProjectDuplicationTest, EachMediaCopyIsFollowedByItsImagesAndLinksInIdOrder) {
    const QString plant = addProject();
    const QString main = addNode(plant, QStringLiteral("Main"));
    const QString pump = addChild(plant, main, QStringLiteral("Pump"));
    // Media data with two, zero and one image cover the repeated, the empty and the single case.
    addMedia(main, 2);
    addMedia(pump, 0);
    addMedia(pump, 1);
    const QStringList tables{QStringLiteral("media_datas"), QStringLiteral("images"),
                             QStringLiteral("media_data_images")};
    // Must be read before the duplication, since an id that is not in this map counts as new.
    const auto before = idsByTable(tables);
    const std::vector<Image> sourceImages = db.select(db.images());
    DuplicationContext context = newContext();

    duplication.duplicateProjectWithDependencies(context, QStringLiteral("Copy"), plant);

    const QString media = QStringLiteral("media_datas");
    const QString image = QStringLiteral("images");
    const QString link = QStringLiteral("media_data_images");
    // The first media copy is followed by two image and link pairs, the second by none, the third
    // by one pair: 5 + 1 + 3 = 9 new ids. Making all the media copies first and the images
    // afterwards would give another list.
    EXPECT_EQ(tablesOfNewIds(before, tables),
              (QStringList{media, image, link, image, link, media, media, image, link}));
    QStringList copiedPaths;
    // The map iterates in id order, which for the copies is the order in which they were made.
    // Comparing lists and not sets therefore checks the sequence of the images too.
    for (const auto& [id, table] : idsByTable({image})) {
        if (!before.contains(id)) {
            copiedPaths << db.selectSingle(db.images(), Where::eq("id", id)).localPath;
        }
    }
    QStringList sourcePaths;
    for (const Image& row : sourceImages) {
        sourcePaths << row.localPath;
    }
    EXPECT_EQ(copiedPaths, sourcePaths);
}

TEST_F(ProjectDuplicationTest, TenThousandNodesAreCopied) {
    const QString plant = addProject();
    addWideTree(plant, 10000, QLatin1Char('x'));
    DuplicationContext context = newContext();

    const QString copyId = duplication.duplicateProjectWithDependencies(context, QStringLiteral("Copy"), plant);

    EXPECT_EQ(count(QStringLiteral("nodes WHERE project_id = ?"), {copyId}), 10000);
    EXPECT_EQ(count(QStringLiteral("relations WHERE project_id = ?"), {copyId}), 9999);
    // Each of the 10000 source nodes has one general data row, and each row has a copy.
    EXPECT_EQ(count(QStringLiteral("general_datas")), 20000);
    EXPECT_EQ(context.mappedOldIds().size(), 10000);
}

} // namespace
} // namespace tovrin::db::tree_test
