/*
 * Runs the node info data source and its event and performance operations against a database,
 * checking order, failure, log data and the changes recorded. Tests seed rows either through the
 * write operations or by inserting companions directly into the database, then read them back
 * through the query operations. The stack's statement list shows how many queries a read took, and
 * its recorded changes show what a write left behind. A second group builds the parts through
 * their factory and shows that they share one change recorder.
 */
#include "features/node_info/node_info_test_stack.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::NodeInfoStack;
using test::paddedId;

class NodeInfoStorageTest : public ::testing::Test {
protected:
    // Comes before the stack so that it is built first and destroyed last, and entries written
    // while the stack is set up or torn down still have a capture to go to.
    test::LogCapture logs;
    NodeInfoStack stack;

    // Order is kept, so comparing with padded() checks the sorting done by the query and not just
    // which rows were found.
    template <typename Model>
    static QStringList idsOf(const QList<Model>& models) {
        QStringList ids;
        for (const Model& model : models) {
            ids << model.id();
        }
        return ids;
    }
    // Lets the expected ids be written as the short stems used for seeding; paddedId turns both
    // into the same full id.
    static QStringList padded(std::initializer_list<const char*> stems) {
        QStringList ids;
        for (const char* stem : stems) {
            ids << paddedId(QString::fromLatin1(stem));
        }
        return ids;
    }
};

TEST_F(NodeInfoStorageTest, GeneralDataComeBySortOrderThenOldestFirst) {
    const DateTime t0 = NodeInfoStack::kSeedTime;
    // Sort order wins over time: new0 is the youngest row but has sort order 0 and comes first.
    // The three rows with sort order 1 then follow by age, at 0, 5 and 10 seconds.
    for (const auto& [stem, sortOrder, at] : std::vector<std::tuple<const char*, qint64, DateTime>>{
             {"new1", 1, t0.add(10s)}, {"old1", 1, t0}, {"new0", 0, t0.add(20s)}, {"mid1", 1, t0.add(5s)}}) {
        // Inserted directly with chosen times and sort orders, in an order that differs from the
        // expected result, so the order read back can only come from the query.
        stack.database->insert(
            stack.generalData(QString::fromLatin1(stem), QStringLiteral("Power"), sortOrder, at).toCompanion());
    }
    // Its sort order of 0 and early time would put it near the front of the list if the node
    // filter were missing, and the logged resultCount would be 5 instead of 4.
    stack.database->insert(GeneralDataModel(paddedId(QStringLiteral("elsewhere")), stack.owner, stack.otherNode,
                                            QStringLiteral("Power"), QString(), 0, t0, t0)
                               .toCompanion());

    EXPECT_EQ(idsOf(stack.datasource->getGeneralDataListByNodeId(stack.node)),
              padded({"new0", "old1", "mid1", "new1"}));
    EXPECT_EQ(*logs.withMessage(QStringLiteral("Query executed")).front().data,
              Json({{"table", "general_datas"}, {"nodeId", stack.node}, {"resultCount", 4}}));
}

TEST_F(NodeInfoStorageTest, ANodeWithoutMediaDataIsAnsweredAfterOneStatement) {
    EXPECT_TRUE(stack.datasource->getMediaDataListByNodeId(stack.node).isEmpty());

    // With no media data found there is nothing to look up links or images for, so the read stops
    // after its first query. The list is not cleared beforehand, which relies on the stack handing
    // it over empty.
    EXPECT_EQ(stack.statements->sql.size(), 1);
    EXPECT_EQ(*logs.withMessage(QStringLiteral("No media data found")).front().data,
              Json({{"nodeId", stack.node}, {"resultCount", 0}}));
}

// m1 holds i1, a link to an image that is gone, and i2; m2 shares i1; m3 has no images.
TEST_F(NodeInfoStorageTest, MediaDataComeWithTheirImagesInLinkOrderFromThreeStatements) {
    for (const char* stem : {"m1", "m2", "m3"}) {
        stack.seedMediaData(QString::fromLatin1(stem));
    }
    // Media data of another node with its own image, added so that a link or image query not
    // limited to the node's media data would show up in the results.
    stack.seedMediaData(QStringLiteral("mx"), stack.otherNode);
    for (const char* stem : {"i1", "i2", "ix"}) {
        stack.seedImage(NodeInfoStack::image(QString::fromLatin1(stem)));
    }
    stack.database->customStatement(QStringLiteral("PRAGMA foreign_keys = OFF"));
    stack.seedLink(QStringLiteral("l1"), QStringLiteral("m1"), QStringLiteral("i1"));
    stack.seedLink(QStringLiteral("l2"), QStringLiteral("m1"), QStringLiteral("gone"));
    stack.seedLink(QStringLiteral("l3"), QStringLiteral("m1"), QStringLiteral("i2"));
    stack.seedLink(QStringLiteral("l4"), QStringLiteral("m2"), QStringLiteral("i1"));
    stack.seedLink(QStringLiteral("l5"), QStringLiteral("mx"), QStringLiteral("ix"));
    // Enforcement is turned back on before the read, so the call under test runs under the usual
    // rules.
    stack.database->customStatement(QStringLiteral("PRAGMA foreign_keys = ON"));
    // Seeding ran statements of its own; they have to go before the read is counted.
    stack.statements->sql.clear();

    const QList<MediaDataModel> media = stack.datasource->getMediaDataListByNodeId(stack.node);
    // Taken at once, because the row lookup further down runs another statement on the same
    // database.
    const qsizetype statementCount = stack.statements->sql.size();

    // Stays at three for three media data: images are fetched together and not by one query for
    // each media data, which would make the number grow with the list.
    EXPECT_EQ(statementCount, 3);
    ASSERT_EQ(idsOf(media), padded({"m1", "m2", "m3"}));
    // The link to the missing image is skipped without an error and without a gap, and i1 and i2
    // keep the order of their links.
    EXPECT_EQ(idsOf(media[0].images()), padded({"i1", "i2"}));
    // i1 is linked to both m1 and m2, so one image row has to be handed to more than one media
    // data.
    EXPECT_EQ(idsOf(media[1].images()), padded({"i1"}));
    EXPECT_TRUE(media[2].images().isEmpty());
    EXPECT_EQ(media[0].images().front(),
              ImageModel::fromRow(stack.database->selectSingle(stack.database->images(),
                                                               db::Where::eq("id", paddedId(QStringLiteral("i1"))))));
    // imageCount matches the images handed out, two for m1 and one for m2. It is neither the two
    // distinct images found nor the four links of the node.
    EXPECT_EQ(*logs.withMessage(QStringLiteral("Query executed with batch queries")).front().data,
              Json({{"table", "media_datas"}, {"nodeId", stack.node}, {"resultCount", 3}, {"imageCount", 3}}));
}

TEST_F(NodeInfoStorageTest, AMediaDataMadeWithImagesReadsBackWithThem) {
    // b is listed before a, so reading them back in that order shows that the order of the given
    // list is stored, not the order of the ids.
    const MediaDataModel made = stack.mediaData(
        QStringLiteral("m"), {NodeInfoStack::image(QStringLiteral("b")), NodeInfoStack::image(QStringLiteral("a"))});

    EXPECT_GT(stack.datasource->createMediaData(made), 0);

    const QList<MediaDataModel> media = stack.datasource->getMediaDataListByNodeId(stack.node);
    ASSERT_EQ(media.size(), 1);
    EXPECT_EQ(idsOf(media.front().images()), padded({"b", "a"}));
    EXPECT_EQ(*logs.withMessage(QStringLiteral("MediaData created with images")).front().data,
              Json({{"id", made.id()}, {"nodeId", stack.node}, {"imageCount", 2}}));
}

TEST_F(NodeInfoStorageTest, RemovingAnEmptyListRunsNothing) {
    // No media data "m" exists, yet the call does not throw: the empty list ends it before a
    // statement is run or a line is logged. The log line that a caller of the repository sees for
    // this case is therefore the repository's own.
    stack.datasource->removeImagesFromMediaData({}, paddedId(QStringLiteral("m")));

    EXPECT_TRUE(stack.statements->sql.isEmpty());
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Removing images from media data")).isEmpty());
}

// Each write that finds no row, breaks a column's limit or meets an existing id leaves everything as
// it was.
TEST_F(NodeInfoStorageTest, AFailedWriteChangesNothing) {
    // These rows are what makes the later cases precise: "kept" provides the id that is already
    // taken, and "e" is a real event, so the attachment case can fail on its file name and not on
    // a missing parent.
    stack.database->insert(stack.generalData(QStringLiteral("kept")).toCompanion());
    stack.database->insert(stack.event(QStringLiteral("e")).toCompanion());
    stack.database->insert(stack.parameter(QStringLiteral("p")).toCompanion());
    // Taken after seeding. It holds row counts, so the comparison notices rows that were added or
    // removed, not columns changed in place.
    const std::map<QString, qint64> before = stack.tableCounts();
    const QString missing = paddedId(QStringLiteral("missing"));
    // The lambdas capture by reference, which is fine because they run inside this test, while the
    // stack and the missing id are alive.
    const std::vector<std::pair<const char*, std::function<void()>>> writes = {
        {"update missing general data",
         [&] { stack.datasource->updateGeneralData(stack.generalData(QStringLiteral("missing"))); }},
        {"delete missing general data", [&] { stack.datasource->deleteGeneralData(missing); }},
        {"key too long",
         [&] {
             // A key of 101 characters is over the column's limit; the rest of the model is left
             // as the helper builds it.
             stack.datasource->createGeneralData(
                 stack.generalData(QStringLiteral("g"), QString(101, QLatin1Char('k'))));
         }},
        {"empty key", [&] { stack.datasource->createGeneralData(stack.generalData(QStringLiteral("g"), QString())); }},
        {"existing id", [&] { stack.datasource->createGeneralData(stack.generalData(QStringLiteral("kept"))); }},
        {"media name too long",
         [&] {
             // Carries an image as well, so that a refused name must also leave no image or link
             // row behind: the parts of this write succeed or fail together.
             stack.datasource->createMediaData(MediaDataModel(paddedId(QStringLiteral("m")), stack.owner, stack.node,
                                                              QString(256, QLatin1Char('n')), stack.kNow, stack.kNow,
                                                              {NodeInfoStack::image(QStringLiteral("i"))}));
         }},
        {"update missing event",
         [&] { stack.parts.eventWriteOps->updateEvent(stack.event(QStringLiteral("missing"))); }},
        {"delete missing event", [&] { stack.parts.eventWriteOps->deleteEvent(missing); }},
        {"remove missing attachment", [&] { stack.parts.eventWriteOps->removeAttachment(missing); }},
        {"attachment file name too long",
         [&] {
             stack.parts.eventWriteOps->addAttachment(EventAttachmentModel(
                 paddedId(QStringLiteral("a")), paddedId(QStringLiteral("e")), EventAttachmentType::file,
                 QStringLiteral("attachments/a"), QString(256, QLatin1Char('f')), 12, stack.kNow));
         }},
        {"event title too long",
         [&] {
             // Starts from a usable event and replaces just the title, so its 201 characters are
             // the reason for the failure.
             stack.parts.eventWriteOps->createEvent(
                 EventModel(stack.event(QStringLiteral("e2")).copyWith({.title = QString(201, QLatin1Char('t'))})));
         }},
        {"delete missing value", [&] { stack.parts.perfWriteOps->deleteValue(missing); }},
        {"delete missing parameter", [&] { stack.parts.perfWriteOps->deleteParameter(missing); }},
        {"update missing parameter",
         [&] { stack.parts.perfWriteOps->updateParameter(stack.parameter(QStringLiteral("missing"))); }},
    };

    for (const auto& [name, write] : writes) {
        // Any exception type is accepted; what matters is that the failure reaches the caller and
        // is not swallowed.
        EXPECT_ANY_THROW(write()) << name;
        // Compared with the same starting counts after each write, so a row left behind by one
        // case also fails the cases after it, and the first name reported is the one to look at.
        EXPECT_EQ(stack.tableCounts(), before) << name;
    }
}

TEST_F(NodeInfoStorageTest, AnUpdateRewritesEveryColumnSoANewNodeMovesTheRow) {
    stack.database->insert(stack.generalData(QStringLiteral("g")).toCompanion());
    // The update starts from the row as stored, so the fields left out of copyWith keep their
    // stored values and do not count as changes.
    const GeneralDataModel stored = stack.datasource->getGeneralDataListByNodeId(stack.node).front();

    // The 1 is the number of rows updated. The node id is written like the other columns, which is
    // why the row leaves one node's list and turns up in the other's.
    EXPECT_EQ(stack.datasource->updateGeneralData(GeneralDataModel(
                  stored.copyWith({.nodeId = stack.otherNode, .key = QStringLiteral("Voltage"), .sortOrder = 5}))),
              1);

    EXPECT_TRUE(stack.datasource->getGeneralDataListByNodeId(stack.node).isEmpty());
    const GeneralDataModel moved = stack.datasource->getGeneralDataListByNodeId(stack.otherNode).front();
    EXPECT_EQ(moved.key(), QStringLiteral("Voltage"));
    EXPECT_EQ(moved.sortOrder(), 5);
    EXPECT_EQ(moved.createdAt(), stored.createdAt());
    // Although the whole row is rewritten, the record lists just the columns whose value differs.
    // updated_at is not among them because the copy kept the stored time: the caller has to set a
    // new one if it wants it changed.
    EXPECT_EQ(stack.fieldsOf(stored.id()),
              (QStringList{QStringLiteral("node_id"), QStringLiteral("key"), QStringLiteral("sort_order")}));
}

TEST_F(NodeInfoStorageTest, EventsAndTheirAttachmentsComeNewestFirst) {
    const DateTime t0 = NodeInfoStack::kSeedTime;
    // Created at 0, 20 and 10 seconds, so newest first gives e3, e2, e1, which differs from the
    // order of creation.
    stack.parts.eventWriteOps->createEvent(stack.event(QStringLiteral("e1"), {}, t0));
    stack.parts.eventWriteOps->createEvent(stack.event(QStringLiteral("e3"), {}, t0.add(20s)));
    stack.parts.eventWriteOps->createEvent(stack.event(QStringLiteral("e2"), {}, t0.add(10s)));
    // The event has to exist before its attachments are added, since they refer to it by id.
    stack.parts.eventWriteOps->addAttachment(
        NodeInfoStack::attachment(QStringLiteral("a1"), QStringLiteral("e1"), 10, t0));
    stack.parts.eventWriteOps->addAttachment(
        NodeInfoStack::attachment(QStringLiteral("a2"), QStringLiteral("e1"), 20, t0.add(5s)));

    EXPECT_EQ(idsOf(stack.parts.eventQueryOps->getEventsByNodeId(stack.node)), padded({"e3", "e2", "e1"}));
    const QList<EventAttachmentModel> attachments =
        stack.parts.eventQueryOps->getAttachmentsByEventId(paddedId(QStringLiteral("e1")));
    EXPECT_EQ(idsOf(attachments), padded({"a2", "a1"}));
    // 20 is the size given to a2, so this confirms that the newest attachment comes first with its
    // own data.
    EXPECT_EQ(attachments.front().fileSize(), std::optional<qint64>(20));
    // front() is the first creation logged, which is e1; creating the events in another order
    // would change the expected id.
    EXPECT_EQ(*logs.withMessage(QStringLiteral("Event created")).front().data,
              Json({{"id", paddedId(QStringLiteral("e1"))}, {"nodeId", stack.node}, {"title", "Seal replaced"}}));
}

// Tags written in the older comma form are read split and written back as JSON.
TEST_F(NodeInfoStorageTest, AnEventWithOldTagsIsStoredBackAsJson) {
    // The companion is changed by hand because a model would write its tags as JSON, and this test
    // needs a row in the older form.
    db::EventsCompanion row = stack.event(QStringLiteral("e")).toCompanion();
    row.tags = QStringLiteral("pump, to-do");
    stack.database->insert(row);
    // The space after the comma is dropped and the hyphen inside "to-do" does not split the tag,
    // so two tags come out.
    const EventModel read = stack.parts.eventQueryOps->getEventsByNodeId(stack.node).front();
    ASSERT_EQ(read.tags(), (QStringList{QStringLiteral("pump"), QStringLiteral("to-do")}));

    // Neither change touches the tags. The stored text is converted simply because an update
    // writes the whole row again.
    EXPECT_EQ(stack.parts.eventWriteOps->updateEvent(
                  EventModel(read.copyWith({.title = QStringLiteral("Seal checked"), .updatedAt = stack.kNow}))),
              1);

    // Where::all() is enough for selectSingle here, as the table holds this one event.
    EXPECT_EQ(stack.database->selectSingle(stack.database->events(), db::Where::all()).tags,
              QStringLiteral("[\"pump\",\"to-do\"]"));
    // The tags read the same both ways, so only the title and the update time are recorded.
    EXPECT_EQ(stack.fieldsOf(read.id()), (QStringList{QStringLiteral("title"), QStringLiteral("updated_at")}));
}

TEST_F(NodeInfoStorageTest, ParametersComeBySortOrderAndValuesNewestFirst) {
    const DateTime t0 = NodeInfoStack::kSeedTime;
    // p2 is created before p0, so getting p0 first shows that the sort order decides and not the
    // order of creation.
    stack.parts.perfWriteOps->createParameter(stack.parameter(QStringLiteral("p2"), 2));
    stack.parts.perfWriteOps->createParameter(stack.parameter(QStringLiteral("p0"), 0));
    // The numbers are seconds after t0. Storing v3 before v2 keeps the expected v3, v2, v1 from
    // being the plain reverse of insertion.
    for (const auto& [stem, second] : std::vector<std::pair<const char*, int>>{{"v1", 0}, {"v3", 30}, {"v2", 10}}) {
        stack.parts.perfWriteOps->createValue(stack.value(QString::fromLatin1(stem), QStringLiteral("p2"), std::nullopt,
                                                          t0.add(std::chrono::seconds(second))));
    }

    EXPECT_EQ(idsOf(stack.parts.perfQueryOps->getParametersByNodeId(stack.node)), padded({"p0", "p2"}));
    const QString p2 = paddedId(QStringLiteral("p2"));
    EXPECT_EQ(idsOf(stack.parts.perfQueryOps->getValuesByParameterId(p2)), padded({"v3", "v2", "v1"}));
    // A limit above the number of rows gives all three, while 0 and -1 give none. The negative
    // case needs handling of its own, because SQLite treats a negative LIMIT as no limit and would
    // return every row.
    const std::vector<std::pair<int, QStringList>> limits = {
        {1, padded({"v3"})}, {2, padded({"v3", "v2"})}, {10, padded({"v3", "v2", "v1"})}, {0, {}}, {-1, {}}};
    for (const auto& [limit, ids] : limits) {
        EXPECT_EQ(idsOf(stack.parts.perfQueryOps->getLatestValues(p2, limit)), ids) << limit;
    }
}

TEST_F(NodeInfoStorageTest, AParameterUpdateRecordsTheChangedName) {
    stack.database->insert(stack.parameter(QStringLiteral("p")).toCompanion());
    const PerformanceParameterModel stored = stack.parts.perfQueryOps->getParametersByNodeId(stack.node).front();

    // kNow has to differ from the stored update time, otherwise updated_at would not count as
    // changed and would be missing from the recorded fields.
    EXPECT_EQ(stack.parts.perfWriteOps->updateParameter(PerformanceParameterModel(
                  stored.copyWith({.name = QStringLiteral("Head"), .updatedAt = stack.kNow}))),
              1);

    EXPECT_EQ(stack.parts.perfQueryOps->getParametersByNodeId(stack.node).front().name(), QStringLiteral("Head"));
    EXPECT_EQ(stack.fieldsOf(stored.id()), (QStringList{QStringLiteral("name"), QStringLiteral("updated_at")}));
}

TEST_F(NodeInfoStorageTest, DeletesReportTheRowsTheyRemoved) {
    // Seeded directly in the database, which leaves no change records, so the list checked at the
    // end holds just the deletes.
    stack.database->insert(stack.generalData(QStringLiteral("g")).toCompanion());
    stack.database->insert(stack.event(QStringLiteral("e")).toCompanion());
    stack.database->insert(NodeInfoStack::attachment(QStringLiteral("a"), QStringLiteral("e")).toCompanion());
    stack.database->insert(stack.parameter(QStringLiteral("p")).toCompanion());
    stack.database->insert(stack.value(QStringLiteral("v"), QStringLiteral("p")).toCompanion());

    // Children go before their parents, the attachment before its event and the value before its
    // parameter, so each call still finds its row and the result does not depend on what deleting
    // a parent does to its children.
    EXPECT_EQ(stack.datasource->deleteGeneralData(paddedId(QStringLiteral("g"))), 1);
    EXPECT_EQ(stack.parts.eventWriteOps->removeAttachment(paddedId(QStringLiteral("a"))), 1);
    EXPECT_EQ(stack.parts.eventWriteOps->deleteEvent(paddedId(QStringLiteral("e"))), 1);
    EXPECT_EQ(stack.parts.perfWriteOps->deleteValue(paddedId(QStringLiteral("v"))), 1);
    EXPECT_EQ(stack.parts.perfWriteOps->deleteParameter(paddedId(QStringLiteral("p"))), 1);
    // The call is given just an id, so the node in the log line has to come from the row itself
    // and must be picked up while the row is still there.
    EXPECT_EQ(*logs.withMessage(QStringLiteral("GeneralData deleted")).front().data,
              Json({{"id", paddedId(QStringLiteral("g"))}, {"nodeId", stack.node}}));
    // One record for each delete, in the order of the calls above; reordering them means
    // reordering this list.
    EXPECT_EQ(stack.recordedObjects(),
              (QStringList{QStringLiteral("delete general_data"), QStringLiteral("delete event_attachment"),
                           QStringLiteral("delete event"), QStringLiteral("delete performance_value"),
                           QStringLiteral("delete performance_parameter")}));
}

TEST_F(NodeInfoStorageTest, MaintenanceDataAndRemarksAreStoredAndRead) {
    // The log line expected for this write names the key, "Interval", but not the value, "6
    // months".
    stack.datasource->createMaintenanceData(MaintenanceDataModel(paddedId(QStringLiteral("md")), stack.owner,
                                                                 stack.node, QStringLiteral("Interval"),
                                                                 QStringLiteral("6 months"), stack.kNow, stack.kNow));
    stack.datasource->createRemark(
        RemarkModel(paddedId(QStringLiteral("k")), stack.owner, stack.node, QStringLiteral("Leaks"), stack.kNow));

    EXPECT_EQ(stack.datasource->getMaintenanceDataByNodeId(stack.node).front().value(), QStringLiteral("6 months"));
    EXPECT_EQ(stack.datasource->getRemarksByNodeId(stack.node).front().remark(), QStringLiteral("Leaks"));
    // Shows that remarks are limited to their node. It is also the last query of the test, and the
    // check of the final log line depends on that.
    EXPECT_TRUE(stack.datasource->getRemarksByNodeId(stack.otherNode).isEmpty());
    EXPECT_EQ(*logs.withMessage(QStringLiteral("MaintenanceData created")).front().data,
              Json({{"id", paddedId(QStringLiteral("md"))}, {"nodeId", stack.node}, {"key", "Interval"}}));
    // back() picks the latest read, which returned nothing: a query without rows is still logged,
    // with a resultCount of 0.
    EXPECT_EQ(*logs.withMessage(QStringLiteral("Query executed")).back().data,
              Json({{"table", "remarks"}, {"nodeId", stack.otherNode}, {"resultCount", 0}}));
}

} // namespace
} // namespace tovrin

namespace tovrin {
namespace {

// Hands out the recorders it builds, so a test can see what they were built with.
class CountingRecorderFactory final : public NodeInfoChangelogRecorderFactory {
public:
    // Counts the recorders built; more than one would mean that the parts do not share theirs.
    int calls = 0;
    // Keeps the object passed in, so the test can check that it is the very one given to the data
    // source factory.
    std::shared_ptr<RecordDeleteChangelog> deletion;
    std::shared_ptr<NodeInfoChangelogRecorder> create(std::shared_ptr<ChangelogContextProvider> contextProvider,
                                                      std::shared_ptr<RecordDeleteChangelog> recordDelete,
                                                      std::shared_ptr<RecordInsertChangelog> insert,
                                                      std::shared_ptr<RecordUpdateChangelog> update) override {
        ++calls;
        // Has to come before the call below, which moves the pointer away and would leave nothing
        // to keep.
        deletion = recordDelete;
        // The real factory does the building, so the recorder under test behaves as usual and the
        // counting adds nothing but the observation.
        return DefaultNodeInfoChangelogRecorderFactory().create(std::move(contextProvider), std::move(recordDelete),
                                                                std::move(insert), std::move(update));
    }
};

// One recorder serves the data source and the event and performance operations alike: with no project
// open, every kind of write fails through it.
TEST(NodeInfoDatasourceFactoryTest, BuildsEveryPartOverOneRecorder) {
    test::NodeInfoStack stack;
    auto recorders = std::make_shared<CountingRecorderFactory>();
    const auto recordDelete = std::make_shared<RecordDeleteChangelog>(stack.changelogs);
    // Built by hand from the stack's database, ids and context provider, so the parts work on the
    // same data and the same current project that the stack can inspect and change.
    const NodeInfoDatasourceBundle parts =
        DefaultNodeInfoDatasourceFactory(
            stack.database, recorders, std::make_shared<DefaultNodeInfoOperationsFactory>(), stack.ids,
            std::make_shared<RecordInsertChangelog>(stack.changelogs),
            std::make_shared<RecordUpdateChangelog>(stack.changelogs), recordDelete, stack.contextProvider)
            .create();

    EXPECT_EQ(recorders->calls, 1);
    // shared_ptr compares addresses, so this asks for the same object and not an equal one.
    EXPECT_EQ(recorders->deletion, recordDelete);
    // An ASSERT, since most of these pointers are dereferenced below and a null one would crash
    // the test.
    ASSERT_TRUE(parts.datasource && parts.eventQueryOps && parts.eventWriteOps && parts.perfQueryOps &&
                parts.perfWriteOps);
    // Reset after the parts are built, so the writes can fail only if the project is looked up at
    // the time of the write and not kept from construction.
    stack.currentProject.reset();
    // One write from each of the three parts. The models are of the usual kind, so what makes them
    // fail is the absent project.
    EXPECT_ANY_THROW(parts.datasource->createGeneralData(stack.generalData(QStringLiteral("g"))));
    EXPECT_ANY_THROW(parts.eventWriteOps->createEvent(stack.event(QStringLiteral("e"))));
    EXPECT_ANY_THROW(parts.perfWriteOps->createParameter(stack.parameter(QStringLiteral("p"))));
    // Reads do not need a project and still succeed. Being empty, they also show that the refused
    // event and parameter left no row although recording the change was what failed.
    EXPECT_TRUE(parts.eventQueryOps->getEventsByNodeId(stack.node).isEmpty());
    EXPECT_TRUE(parts.perfQueryOps->getParametersByNodeId(stack.node).isEmpty());
    // No change was recorded either, so rows and records still agree after the failures.
    EXPECT_TRUE(stack.changeRecords().empty());
}

} // namespace
} // namespace tovrin
