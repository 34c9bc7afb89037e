/*
 * Runs the move, duplicate-by-paste and delete paths of the graph on a seeded subtree and checks
 * rows, change records, log lines and stored files afterwards. GraphPasteTest seeds the nodes
 * through its member initialisers and the relations and detail rows in SetUp. GraphStoredFilesTest
 * adds real files under the paths those rows name and attaches the file cleaner, so that row
 * deletes can be followed to the disk. A cut paste is checked as a copy followed by a delete of
 * the source, and a copy paste as the same without the delete.
 */
#include "core/infrastructure/storage/image_storage_service.h"
#include "core/infrastructure/storage/stored_file_cleaner.h"
#include "features/graph/graph_test_stack.h"
#include "support/event_loop_helpers.h"
#include "support/inline_isolate_runner.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Main → Pump (subsystem) → Valve and Seal (items); Main → Fan (system), the paste target. The subtree
// carries a general-data row and a media entry with one photo on Pump, a parameter with two values on
// Valve and an event with one attachment on Seal.
class GraphPasteTest : public ::testing::Test {
protected:
    // The nodes already exist here, because member initialisers run before SetUp. Rows that name
    // another row are inserted after it: the media entry and the image before their join row, the
    // parameter before its values, the event before its attachment.
    void SetUp() override {
        const DateTime at = test::GraphStack::kSeedTime;
        stack.addRelation(QStringLiteral("pump"), QStringLiteral("Main"), QStringLiteral("Pump"), 1);
        stack.addRelation(QStringLiteral("valve"), QStringLiteral("Pump"), QStringLiteral("Valve"), 2);
        stack.addRelation(QStringLiteral("seal"), QStringLiteral("Pump"), QStringLiteral("Seal"), 3);
        stack.addRelation(QStringLiteral("fan"), QStringLiteral("Main"), QStringLiteral("Fan"), 4);
        db::Database& database = *stack.database;
        database.insert(db::GeneralDatasCompanion::insert(test::paddedId(QStringLiteral("g")), stack.owner, pump,
                                                          QStringLiteral("Power"), QStringLiteral("5 kW"), at, at));
        database.insert(db::MediaDatasCompanion::insert(media, stack.owner, pump, QStringLiteral("Photos"), at, at));
        database.insert(db::ImagesCompanion::insert(image, QStringLiteral("images/pump.png"), at, at));
        database.insert(db::MediaDataImagesCompanion::insert(test::paddedId(QStringLiteral("j")), media, image));
        database.insert(
            db::PerformanceParametersCompanion::insert(parameter, stack.owner, valve, QStringLiteral("Flow"), at, at));
        database.insert(db::PerformanceValuesCompanion::insert(test::paddedId(QStringLiteral("v1")), parameter,
                                                               stack.owner, valve, QStringLiteral("12"), at));
        database.insert(db::PerformanceValuesCompanion::insert(test::paddedId(QStringLiteral("v2")), parameter,
                                                               stack.owner, valve, QStringLiteral("14"), at));
        database.insert(db::EventsCompanion::insert(event, stack.owner, seal, QStringLiteral("Seal replaced"), at, at));
        database.insert(
            db::EventAttachmentsCompanion::insert(test::paddedId(QStringLiteral("t")), event, QStringLiteral("pdf"),
                                                  QStringLiteral("attachments/a.pdf"), QStringLiteral("a.pdf"), at));
    }

    // Reads the node table directly, so the answer does not depend on what the tree loader makes
    // of the stored rows.
    bool exists(const QString& nodeId) {
        return stack.database->selectSingleOrNull(stack.database->nodes(), db::Where::eq("id", nodeId)).has_value();
    }
    // The ids of the objects with a record of this action, in recording order, each once.
    QStringList recordedIds(const QString& action) {
        // An object may have several records of one action, so an id is added only on its first
        // appearance, which keeps the recording order.
        QStringList ids;
        for (const db::Changelog& record : stack.changeRecords()) {
            if (record.actionType == action && !ids.contains(record.objectId)) {
                ids << record.objectId;
            }
        }
        return ids;
    }

    // Declared before the stack so that the capture is in place while the stack is built and is
    // destroyed after it.
    test::LogCapture logs;
    // Must stay above the ids below, whose initialisers add nodes through it.
    test::GraphStack stack;
    QString main = stack.addNode(QStringLiteral("Main"), 0, QStringLiteral("main"));
    QString pump = stack.addNode(QStringLiteral("Pump"), 1, QStringLiteral("subsystem"));
    QString valve = stack.addNode(QStringLiteral("Valve"), 2);
    QString seal = stack.addNode(QStringLiteral("Seal"), 3);
    QString fan = stack.addNode(QStringLiteral("Fan"), 4, QStringLiteral("system"));
    QString media = test::paddedId(QStringLiteral("md"));
    QString image = test::paddedId(QStringLiteral("im"));
    QString parameter = test::paddedId(QStringLiteral("q"));
    QString event = test::paddedId(QStringLiteral("e"));
};

// The subtree's photo and attachment as files of a storage folder, with the stored-file cleaner attached
// to the database as the application attaches it.
class GraphStoredFilesTest : public GraphPasteTest {
protected:
    // The base SetUp comes first, so the seeding inserts happen before the cleaner is attached.
    // Storage is initialised before attaching, since the cleaner was built on it.
    void SetUp() override {
        GraphPasteTest::SetUp();
        test::await(storage->initialize());
        cleaner->attachToDatabase();
    }

    // The relative path must be the same text as in the seeded row, such as "images/pump.png", for
    // the file to count as the one the row names. Parent folders are created first, because
    // writing a file does not create them.
    QString stored(const QString& relative) const {
        const QString path = QDir(folder).filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        test::writeTextFile(path, "bytes");
        return path;
    }

    // The storage provider and the two stored() calls below use this folder in their initialisers,
    // so it has to be declared before them.
    QString folder = test::makeTestSubdir(QStringLiteral("storage"));
    // The folder is copied into the closure, so the provider does not refer back to the fixture
    // member.
    std::shared_ptr<ImageStorageService> storage =
        std::make_shared<ImageStorageService>([path = folder]() -> QCoro::Task<QString> { co_return path; });
    std::shared_ptr<StoredFileCleaner> cleaner = std::make_shared<StoredFileCleaner>(
        stack.database, storage, stack.wall, std::make_shared<test::InlineIsolateRunner>());
    QString photo = stored(QStringLiteral("images/pump.png"));
    QString report = stored(QStringLiteral("attachments/a.pdf"));
};

// Deleting a node frees the photos and attachments of its subtree, but not a file a row outside it names.
TEST_F(GraphStoredFilesTest, DeletingASubtreeFreesTheFilesNoOtherRowNames) {
    const DateTime at = test::GraphStack::kSeedTime;
    const QString shared = stored(QStringLiteral("images/shared.png"));
    const QString fanMedia = test::paddedId(QStringLiteral("fm"));
    // Fan lies outside the deleted subtree. Its image row "fi" and Pump's row "si" are two
    // separate rows with the same path, so the file's fate depends on comparing paths, not image
    // ids.
    stack.database->insert(
        db::MediaDatasCompanion::insert(fanMedia, stack.owner, fan, QStringLiteral("Photos"), at, at));
    stack.database->insert(
        db::ImagesCompanion::insert(test::paddedId(QStringLiteral("fi")), QStringLiteral("images/shared.png"), at, at));
    stack.database->insert(db::MediaDataImagesCompanion::insert(test::paddedId(QStringLiteral("fj")), fanMedia,
                                                                test::paddedId(QStringLiteral("fi"))));
    stack.database->insert(
        db::ImagesCompanion::insert(test::paddedId(QStringLiteral("si")), QStringLiteral("images/shared.png"), at, at));
    stack.database->insert(db::MediaDataImagesCompanion::insert(test::paddedId(QStringLiteral("sj")), media,
                                                                test::paddedId(QStringLiteral("si"))));

    // Nothing waits between this call and the file checks, so the files have to be gone by the
    // time the awaited delete returns.
    ASSERT_TRUE(test::await(stack.deleteNode->call(DeleteNodeCascadeParams{pump})).isRight());

    EXPECT_FALSE(exists(pump));
    EXPECT_FALSE(QFileInfo::exists(photo));
    EXPECT_FALSE(QFileInfo::exists(report));
    // Fan's image row still names this path after Pump's is gone.
    EXPECT_TRUE(QFileInfo::exists(shared));
}

// A cut and paste copies every row first: the copies name the files, so none goes.
TEST_F(GraphStoredFilesTest, ACutPasteKeepsTheFilesItsCopiesName) {
    // The fourth argument, true, makes this a cut; the move's log line reports it as
    // deleteOriginal. The source rows go, but the copied image and attachment rows hold the same
    // paths.
    ASSERT_TRUE(test::await(stack.moveNode->call(MoveNodeTreeParams{pump, fan, stack.owner, true, std::nullopt, true}))
                    .isRight());

    EXPECT_FALSE(exists(pump));
    EXPECT_TRUE(QFileInfo::exists(photo));
    EXPECT_TRUE(QFileInfo::exists(report));
}

// Gives the entry as many times as asked, and an empty list for zero or less.
QStringList repeated(const QString& entry, int times) {
    QStringList list;
    for (int i = 0; i < times; ++i) {
        list << entry;
    }
    return list;
}

TEST_F(GraphPasteTest, ACutPasteCopiesTheSubtreeUnderTheTargetAndRecordsTheSourcesDeletes) {
    // Taken before the paste, with 5 nodes and 4 relations among the counts, to be compared with
    // the counts after it.
    const std::map<QString, qint64> before = stack.tableCounts();
    const QStringList sourceNodes{pump, valve, seal};

    ASSERT_TRUE(test::await(stack.moveNode->call(MoveNodeTreeParams{pump, fan, stack.owner, true, std::nullopt, true}))
                    .isRight());

    // Three new nodes under the target, with every row of the subtree copied and the source gone.
    for (const QString& id : sourceNodes) {
        EXPECT_FALSE(exists(id));
    }
    // Fan had no children before, so its single relation must lead to the copy of Pump.
    const Node target = stack.loaded(fan);
    ASSERT_EQ(target.relations().size(), 1);
    const Node copy = stack.loaded(target.relations().front().childId());
    EXPECT_EQ(copy.name().value(), QStringLiteral("Pump"));
    ASSERT_EQ(copy.relations().size(), 2);
    QStringList childNames;
    for (const Relation& relation : copy.relations()) {
        childNames << stack.loaded(relation.childId()).name().value();
    }
    // Sorted so that the check covers which children were copied and not their order.
    childNames.sort();
    EXPECT_EQ(childNames, QStringList({QStringLiteral("Seal"), QStringLiteral("Valve")}));
    std::map<QString, qint64> after = stack.tableCounts();
    // Every copied row replaces its source row, the photo's image row included.
    after[QStringLiteral("changelogs")] = before.at(QStringLiteral("changelogs"));
    EXPECT_EQ(after, before);

    // One insert record per copied row, kind by kind, then the deletes of the source rows.
    QStringList expected;
    // Three added relations are Fan to the copy of Pump and the copy to its two children; three
    // deleted ones are Main to Pump and Pump to its two children. That makes 15 adds and 11
    // deletes. General data and the media and image rows have add entries but no delete entry of
    // their own in this list.
    expected << repeated(QStringLiteral("add nodes"), 3) << repeated(QStringLiteral("add relations"), 3)
             << QStringLiteral("add general_data") << QStringLiteral("add media_data") << QStringLiteral("add image")
             << QStringLiteral("add media_data_image") << QStringLiteral("add performance_parameter")
             << repeated(QStringLiteral("add performance_value"), 2) << QStringLiteral("add event")
             << QStringLiteral("add event_attachment") << repeated(QStringLiteral("delete nodes"), 3)
             << repeated(QStringLiteral("delete relations"), 3) << QStringLiteral("delete performance_parameter")
             << repeated(QStringLiteral("delete performance_value"), 2) << QStringLiteral("delete event")
             << QStringLiteral("delete event_attachment");
    EXPECT_EQ(stack.recordedObjects(), expected);
    const QStringList deleted = recordedIds(QStringLiteral("delete"));
    for (const QString& id : sourceNodes) {
        EXPECT_TRUE(deleted.contains(id)) << id.toStdString();
    }
    // No id may be both added and deleted, which shows that the copied rows got new ids instead of
    // taking over those of their sources.
    for (const QString& id : recordedIds(QStringLiteral("add"))) {
        EXPECT_FALSE(deleted.contains(id)) << id.toStdString();
    }

    // The line must appear exactly once and count nodes only: 3 for Pump, Valve and Seal, not the
    // detail rows copied with them.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Node tree moved: ") + pump + QStringLiteral(" -> ") + fan +
                               QStringLiteral(" (deleteOriginal: true, created: 3 nodes)"))
                  .size(),
              1);
    // The copied event is mapped beside the nodes; it raises no relation-count warning.
    EXPECT_TRUE(logs
                    .withMessage(QStringLiteral(
                        "Recorded relation changelog count differs from expected node count for duplicated subtree"))
                    .isEmpty());
}

TEST_F(GraphPasteTest, ACopyPasteLeavesTheSourceAndWritesNoDeleteRecord) {
    // The same call as the cut, except for false as the fourth argument and a name for the copy.
    ASSERT_TRUE(test::await(stack.moveNode->call(
                                MoveNodeTreeParams{pump, fan, stack.owner, false, QStringLiteral("Pump copy"), true}))
                    .isRight());

    for (const QString& id : {pump, valve, seal}) {
        EXPECT_TRUE(exists(id));
    }
    // Five seeded nodes plus three copies, with nothing removed.
    EXPECT_EQ(stack.count(QStringLiteral("nodes")), 8);
    EXPECT_TRUE(recordedIds(QStringLiteral("delete")).isEmpty());
    QStringList expected;
    // The expected records are fewer than for a cut: beside the nodes and relations, just the
    // general data and the parameter. Performance values, media and events have no add entry here.
    expected << repeated(QStringLiteral("add nodes"), 3) << repeated(QStringLiteral("add relations"), 3)
             << QStringLiteral("add general_data") << QStringLiteral("add performance_parameter");
    EXPECT_EQ(stack.recordedObjects(), expected);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Node tree moved: ") + pump + QStringLiteral(" -> ") + fan +
                               QStringLiteral(" (deleteOriginal: false, created: 3 nodes)"))
                  .size(),
              1);
}

} // namespace
} // namespace tovrin
