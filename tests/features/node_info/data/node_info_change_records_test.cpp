/*
 * Checks that storing, changing or deleting a node's info writes the table rows and the matching
 * change records together, and that an operation which throws leaves neither behind. A table of
 * cases feeds one parameterised test, which seeds the stack, counts the rows, runs the operation
 * and compares row counts, recorded objects and the number of records. The fixture tests further
 * down look inside single records: field names and their order, old and new values, times, and
 * some log entries. Seeding must not leave records itself, because the checks read whatever
 * records the stack holds at the end.
 */
#include "features/node_info/node_info_test_stack.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <functional>

namespace tovrin {
namespace {

using test::NodeInfoStack;
using test::paddedId;

// One storage operation with what it leaves behind: the rows it adds or removes per table and the
// objects it records, in order, with the number of records in all.
struct RecordCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    // Runs before the rows are counted, so what it seeds belongs to the baseline and not to
    // rowChanges.
    std::function<void(NodeInfoStack&)> arrange;
    std::function<void(NodeInfoStack&)> act;
    // True when act must throw. The cases that set it expect no row changes, objects or records,
    // as a failed operation has to leave the tables as they were.
    bool fails;
    // Difference per table name. A table that is not named here is expected to keep its count,
    // since the test compares those tables too.
    std::map<QString, qint64> rowChanges;
    // One entry per object, not per record: creating a general data gives eight records but the
    // single entry "add general_data".
    QStringList objects;
    // One record per field of an added or deleted object, and one per changed field of an updated
    // one.
    int recordCount;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of RecordCase. Without it the struct would be printed as raw bytes.
void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

const auto kNothing = [](NodeInfoStack&) {};

// Field names written as one space-separated list.
QStringList fieldNames(const char* names) {
    // The split keeps empty pieces, so a doubled space in the list would give an empty field name
    // and make the comparison fail.
    return QString::fromLatin1(names).split(QLatin1Char(' '));
}

// An event with three attachments and a parameter with two values, stored without records.
void seedEventAndParameter(NodeInfoStack& s) {
    // Rows go in through their companions, past the write operations, which keeps them out of the
    // change records.
    s.database->insert(s.event(QStringLiteral("e")).toCompanion());
    for (const char* stem : {"a1", "a2", "a3"}) {
        s.database->insert(NodeInfoStack::attachment(QString::fromLatin1(stem), QStringLiteral("e")).toCompanion());
    }
    s.database->insert(s.parameter(QStringLiteral("p")).toCompanion());
    for (const char* stem : {"v1", "v2"}) {
        s.database->insert(s.value(QString::fromLatin1(stem), QStringLiteral("p")).toCompanion());
    }
}

// Media data m1 and m2 of the node share image i1; m1 also holds i2.
void seedSharedImages(NodeInfoStack& s) {
    s.seedMediaData(QStringLiteral("m1"));
    s.seedMediaData(QStringLiteral("m2"));
    s.seedImage(NodeInfoStack::image(QStringLiteral("i1")));
    s.seedImage(NodeInfoStack::image(QStringLiteral("i2")));
    // l1 and l3 both lead to i1, while l2 alone leads to i2. Taking both images from m1 therefore
    // leaves i2 without a link and i1 still in use by m2.
    s.seedLink(QStringLiteral("l1"), QStringLiteral("m1"), QStringLiteral("i1"));
    s.seedLink(QStringLiteral("l2"), QStringLiteral("m1"), QStringLiteral("i2"));
    s.seedLink(QStringLiteral("l3"), QStringLiteral("m2"), QStringLiteral("i1"));
}

// The record counts are sums of the fields recorded per kind: general data 8, media data 6, image
// 5, link between the two 2, event 8, attachment 7, parameter 7, value 7. Deleting an event with
// three attachments thus gives 3 * 7 + 8 = 29 records, and deleting a parameter with two values 2
// * 7 + 7 = 21. A new field in one kind changes the sums of the cases that use it.
QList<RecordCase> recordCases() {
    // The blank at the end joins the action to the kind of object, as in "delete image", the form
    // that recordedObjects returns.
    const QString add = QStringLiteral("add ");
    const QString update = QStringLiteral("update ");
    const QString del = QStringLiteral("delete ");
    // Objects stand in the order they are recorded. On creation the media data comes first, then
    // an image followed by its link, then the next image. Deletion runs from the dependants to
    // what they depend on: attachments before their event, values before their parameter, links
    // before the image.
    return {
        {"GeneralDataCreated",
         kNothing,
         [](NodeInfoStack& s) { s.datasource->createGeneralData(s.generalData(QStringLiteral("g"))); },
         false,
         {{QStringLiteral("general_datas"), 1}},
         {add + QStringLiteral("general_data")},
         8},
        {"GeneralDataCreatedWithNoProjectOpen",
         [](NodeInfoStack& s) { s.currentProject.reset(); },
         [](NodeInfoStack& s) { s.datasource->createGeneralData(s.generalData(QStringLiteral("g"))); },
         true,
         {},
         {},
         0},
        {"RemarkCreatedWithNoProjectOpen",
         [](NodeInfoStack& s) { s.currentProject.reset(); },
         [](NodeInfoStack& s) {
             // With the project reset there is none to file records under, so the call must throw
             // and the remark row must not stay behind without its records.
             s.datasource->createRemark(
                 RemarkModel(paddedId(QStringLiteral("k")), s.owner, s.node, QStringLiteral("Leaks"), s.kNow));
         },
         true,
         {},
         {},
         0},
        {"MediaDataWithTwoImages",
         kNothing,
         [](NodeInfoStack& s) {
             // 6 records for the media data and 5 + 2 for each image with its link: 6 + 2 * 7 =
             // 20.
             s.datasource->createMediaData(
                 s.mediaData(QStringLiteral("m"),
                             {NodeInfoStack::image(QStringLiteral("i1")), NodeInfoStack::image(QStringLiteral("i2"))}));
         },
         false,
         {{QStringLiteral("media_datas"), 1}, {QStringLiteral("images"), 2}, {QStringLiteral("media_data_images"), 2}},
         {add + QStringLiteral("media_data"), add + QStringLiteral("image"), add + QStringLiteral("media_data_image"),
          add + QStringLiteral("image"), add + QStringLiteral("media_data_image")},
         20},
        {"MediaDataWithoutImages",
         kNothing,
         [](NodeInfoStack& s) { s.datasource->createMediaData(s.mediaData(QStringLiteral("m"), {})); },
         false,
         {{QStringLiteral("media_datas"), 1}},
         {add + QStringLiteral("media_data")},
         6},
        {"MediaDataWithAnImageStoredBefore",
         [](NodeInfoStack& s) { s.seedImage(NodeInfoStack::image(QStringLiteral("i1"))); },
         [](NodeInfoStack& s) {
             // The image row exists already, so the images table does not grow, yet the image is
             // still recorded as added: 6 + 5 + 2 = 13 records for two new rows.
             s.datasource->createMediaData(
                 s.mediaData(QStringLiteral("m"), {NodeInfoStack::image(QStringLiteral("i1"))}));
         },
         false,
         {{QStringLiteral("media_datas"), 1}, {QStringLiteral("media_data_images"), 1}},
         {add + QStringLiteral("media_data"), add + QStringLiteral("image"), add + QStringLiteral("media_data_image")},
         13},
        {"MediaDataWhoseLinkIdClashes",
         [](NodeInfoStack& s) {
             s.seedMediaData(QStringLiteral("old"));
             s.seedImage(NodeInfoStack::image(QStringLiteral("old")));
             // This id is the one the stack gives to the first link it creates, so the link made
             // by the operation collides with it. The new media data and image have no clash of
             // their own, but they must be gone as well once the call has thrown.
             s.database->insert(db::MediaDataImagesCompanion::insert(test::numberedId(QStringLiteral("01hlink"), 1),
                                                                     paddedId(QStringLiteral("old")),
                                                                     paddedId(QStringLiteral("old"))));
         },
         [](NodeInfoStack& s) {
             s.datasource->createMediaData(
                 s.mediaData(QStringLiteral("m"), {NodeInfoStack::image(QStringLiteral("i1"))}));
         },
         true,
         {},
         {},
         0},
        {"GeneralDataUpdatedWithTheSameValue",
         [](NodeInfoStack& s) {
             // Stored with kSeedTime, so that setting kNow later is a change of updated_at that
             // gets recorded.
             s.database->insert(
                 s.generalData(QStringLiteral("g"), QStringLiteral("Power"), 0, s.kSeedTime).toCompanion());
         },
         [](NodeInfoStack& s) {
             // Starting from the row as it reads back leaves updatedAt as the one field that
             // differs. The value is not recorded again, so a single record is expected.
             const GeneralDataModel stored = s.datasource->getGeneralDataListByNodeId(s.node).front();
             s.datasource->updateGeneralData(GeneralDataModel(stored.copyWith({.updatedAt = s.kNow})));
         },
         false,
         {},
         {update + QStringLiteral("general_data")},
         1},
        {"GeneralDataMovedInOrder",
         [](NodeInfoStack& s) {
             s.database->insert(
                 s.generalData(QStringLiteral("g"), QStringLiteral("Power"), 0, s.kSeedTime).toCompanion());
         },
         [](NodeInfoStack& s) {
             const GeneralDataModel stored = s.datasource->getGeneralDataListByNodeId(s.node).front();
             // sort_order goes from 0 to 4 and updated_at to kNow: two changed fields give two
             // records, and the other six fields give none.
             s.datasource->updateGeneralData(GeneralDataModel(stored.copyWith({.sortOrder = 4, .updatedAt = s.kNow})));
         },
         false,
         {},
         {update + QStringLiteral("general_data")},
         2},
        {"GeneralDataDeleted",
         [](NodeInfoStack& s) { s.database->insert(s.generalData(QStringLiteral("g")).toCompanion()); },
         [](NodeInfoStack& s) { s.datasource->deleteGeneralData(paddedId(QStringLiteral("g"))); },
         false,
         {{QStringLiteral("general_datas"), -1}},
         {del + QStringLiteral("general_data")},
         8},
        {"GeneralDataDeletedThatIsGone",
         kNothing,
         [](NodeInfoStack& s) { s.datasource->deleteGeneralData(paddedId(QStringLiteral("g"))); },
         true,
         {},
         {},
         0},
        {"EventWithThreeAttachmentsDeleted",
         seedEventAndParameter,
         [](NodeInfoStack& s) { s.parts.eventWriteOps->deleteEvent(paddedId(QStringLiteral("e"))); },
         false,
         {{QStringLiteral("events"), -1}, {QStringLiteral("event_attachments"), -3}},
         {del + QStringLiteral("event_attachment"), del + QStringLiteral("event_attachment"),
          del + QStringLiteral("event_attachment"), del + QStringLiteral("event")},
         3 * 7 + 8},
        {"ParameterWithTwoValuesDeleted",
         seedEventAndParameter,
         [](NodeInfoStack& s) { s.parts.perfWriteOps->deleteParameter(paddedId(QStringLiteral("p"))); },
         false,
         {{QStringLiteral("performance_parameters"), -1}, {QStringLiteral("performance_values"), -2}},
         {del + QStringLiteral("performance_value"), del + QStringLiteral("performance_value"),
          del + QStringLiteral("performance_parameter")},
         2 * 7 + 7},
        {"EventWithoutAttachmentsDeleted",
         [](NodeInfoStack& s) { s.database->insert(s.event(QStringLiteral("e")).toCompanion()); },
         [](NodeInfoStack& s) { s.parts.eventWriteOps->deleteEvent(paddedId(QStringLiteral("e"))); },
         false,
         {{QStringLiteral("events"), -1}},
         {del + QStringLiteral("event")},
         8},
        {"AttachmentAddedAndValueCreated",
         seedEventAndParameter,
         [](NodeInfoStack& s) {
             // Two operations in one case, each adding to a parent from the seed: 7 attachment
             // fields and 7 value fields make 14 records.
             s.parts.eventWriteOps->addAttachment(NodeInfoStack::attachment(QStringLiteral("a4"), QStringLiteral("e")));
             s.parts.perfWriteOps->createValue(s.value(QStringLiteral("v3"), QStringLiteral("p")));
         },
         false,
         {{QStringLiteral("event_attachments"), 1}, {QStringLiteral("performance_values"), 1}},
         {add + QStringLiteral("event_attachment"), add + QStringLiteral("performance_value")},
         14},
        {"SharedImageRemovedFromOneMediaData",
         seedSharedImages,
         [](NodeInfoStack& s) {
             // Both links of m1 go, but i2 is the one image deleted, because l3 still ties i1 to
             // m2. That makes 2 + 2 records for the links and 5 for the image.
             s.datasource->removeImagesFromMediaData(
                 {NodeInfoStack::image(QStringLiteral("i1")), NodeInfoStack::image(QStringLiteral("i2"))},
                 paddedId(QStringLiteral("m1")));
         },
         false,
         {{QStringLiteral("media_data_images"), -2}, {QStringLiteral("images"), -1}},
         {del + QStringLiteral("media_data_image"), del + QStringLiteral("media_data_image"),
          del + QStringLiteral("image")},
         2 + 2 + 5},
        {"ImageNotLinkedToTheMediaData",
         seedSharedImages,
         [](NodeInfoStack& s) {
             // m2 has no link to i2, and m1 keeps its own through l2. There is no link to delete
             // and no image left unlinked, so the call succeeds without a record.
             s.datasource->removeImagesFromMediaData({NodeInfoStack::image(QStringLiteral("i2"))},
                                                     paddedId(QStringLiteral("m2")));
         },
         false,
         {},
         {},
         0},
        {"NoImagesRemoved",
         seedSharedImages,
         [](NodeInfoStack& s) { s.datasource->removeImagesFromMediaData({}, paddedId(QStringLiteral("m1"))); },
         false,
         {},
         {},
         0},
    };
}

class NodeInfoRecordsTest : public ::testing::TestWithParam<RecordCase> {};

// The expected counts are those after arrange plus the changes of the case, so a case need not
// know how many rows the stack starts with. Failing cases pass through the same comparisons, which
// is how a half-finished operation would show.
TEST_P(NodeInfoRecordsTest, StoresTheRowsAndTheirRecordsTogether) {
    const RecordCase& c = GetParam();
    NodeInfoStack stack;
    c.arrange(stack);
    std::map<QString, qint64> expected = stack.tableCounts();
    for (const auto& [table, change] : c.rowChanges) {
        // A table name that tableCounts does not know would get a new entry here, starting at
        // zero. The at() below then throws, so a misspelt name cannot go unnoticed.
        expected[table] += change;
    }
    // Has to be read before act runs. It is expected to be zero, since the record checks at the
    // end would also count records left by arrange.
    const qsizetype recordsBefore = static_cast<qsizetype>(stack.changeRecords().size());

    if (c.fails) {
        // The type of the exception is left open; what matters is that the call throws and that
        // the comparisons below find nothing changed.
        EXPECT_ANY_THROW(c.act(stack));
    } else {
        EXPECT_NO_THROW(c.act(stack));
    }

    const std::map<QString, qint64> counts = stack.tableCounts();
    for (const auto& [table, count] : expected) {
        // The table of the records themselves grows with a successful act. It is held to
        // recordCount below instead.
        if (table != QLatin1String("changelogs")) {
            EXPECT_EQ(counts.at(table), count) << table.toStdString();
        }
    }
    EXPECT_EQ(recordsBefore, 0);
    EXPECT_EQ(stack.recordedObjects(), c.objects);
    EXPECT_EQ(static_cast<int>(stack.changeRecords().size()), c.recordCount);
}

// The name function replaces the default numeric suffix, so that a test name ends in, for example,
// "/GeneralDataDeleted" and a single case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Operations, NodeInfoRecordsTest, ::testing::ValuesIn(recordCases()),
                         [](const ::testing::TestParamInfo<RecordCase>& param) {
                             return std::string(param.param.name);
                         });

class NodeInfoRecordFieldsTest : public ::testing::Test {
protected:
    // Declared before the stack, so the capture exists while the stack is built and is destroyed
    // after it.
    test::LogCapture logs;
    NodeInfoStack stack;
};

// Keys per kind in the order peers replay them, and values as the records carry them.
TEST_F(NodeInfoRecordFieldsTest, EachKindRecordsItsKeysInColumnOrder) {
    stack.datasource->createGeneralData(stack.generalData(QStringLiteral("g"), QStringLiteral("Power"), 3));
    stack.datasource->createMaintenanceData(MaintenanceDataModel(paddedId(QStringLiteral("md")), stack.owner,
                                                                 stack.node, QStringLiteral("Interval"),
                                                                 QStringLiteral("6 months"), stack.kNow, stack.kNow));
    stack.datasource->createRemark(
        RemarkModel(paddedId(QStringLiteral("k")), stack.owner, stack.node, QStringLiteral("Leaks"), stack.kNow));
    stack.datasource->createMediaData(
        stack.mediaData(QStringLiteral("m"), {NodeInfoStack::image(QStringLiteral("i"))}));
    // The parameter is created before the value that refers to it, and likewise the event before
    // its attachment.
    stack.parts.perfWriteOps->createParameter(stack.parameter(QStringLiteral("p"), 2));
    stack.parts.perfWriteOps->createValue(stack.value(QStringLiteral("v"), QStringLiteral("p")));
    stack.parts.eventWriteOps->createEvent(
        stack.event(QStringLiteral("e"), {QStringLiteral("pump"), QStringLiteral("to-do")}));
    stack.parts.eventWriteOps->addAttachment(NodeInfoStack::attachment(QStringLiteral("a"), QStringLiteral("e")));

    // The test does not choose the id of the link; the stack numbers the ids it hands out, and
    // this is the first of them.
    const QString link = test::numberedId(QStringLiteral("01hlink"), 1);
    // Comparing whole lists fixes the order as well as the names. The image keys localPath and
    // globalPath are written in a different style from the other keys and are matched exactly as
    // they stand.
    const std::vector<std::pair<QString, QStringList>> expected = {
        {QStringLiteral("g"), fieldNames("id user_id node_id key value sort_order created_at updated_at")},
        {QStringLiteral("md"), fieldNames("id user_id node_id key value created_at updated_at")},
        {QStringLiteral("k"), fieldNames("id user_id node_id remark created_at")},
        {QStringLiteral("m"), fieldNames("id user_id node_id name created_at updated_at")},
        {QStringLiteral("i"), fieldNames("id localPath globalPath created_at updated_at")},
        {QStringLiteral("p"), fieldNames("id user_id node_id name sort_order created_at updated_at")},
        {QStringLiteral("v"), fieldNames("id parameter_id user_id node_id value description created_at")},
        {QStringLiteral("e"), fieldNames("id user_id node_id title description tags created_at updated_at")},
        {QStringLiteral("a"), fieldNames("id event_id type file_path file_name file_size created_at")},
    };
    for (const auto& [stem, keys] : expected) {
        EXPECT_EQ(stack.fieldsOf(paddedId(stem)), keys) << stem.toStdString();
    }
    // The link's own id is not among its fields. It serves to find the records of the link, whose
    // fields are just the two ids it joins.
    EXPECT_EQ(stack.fieldsOf(link), fieldNames("media_data_id image_id"));

    const QString g = paddedId(QStringLiteral("g"));
    // Numbers are recorded as text: the sort order 3 passed above becomes "3".
    EXPECT_EQ(stack.recordedValue(g, QStringLiteral("sort_order")), std::optional<QString>(QStringLiteral("3")));
    // The milliseconds survive here because the time comes from the model that was passed in, not
    // from a row.
    EXPECT_EQ(stack.recordedValue(g, QStringLiteral("created_at")),
              std::optional<QString>(QStringLiteral("2026-03-05T09:41:07.250Z")));
    // An absent optional field still gets its record, as the key list above shows, but that record
    // carries no value.
    EXPECT_EQ(stack.recordedValue(paddedId(QStringLiteral("i")), QStringLiteral("globalPath")), std::nullopt);
    EXPECT_EQ(stack.recordedValue(paddedId(QStringLiteral("i")), QStringLiteral("localPath")),
              std::optional<QString>(QStringLiteral("images/i.jpg")));
    EXPECT_EQ(stack.recordedValue(link, QStringLiteral("media_data_id")), paddedId(QStringLiteral("m")));
    EXPECT_EQ(stack.recordedValue(paddedId(QStringLiteral("v")), QStringLiteral("description")), std::nullopt);
    // The tags make up one record with a JSON array as its text, not one record per tag, so an
    // event has eight records however many tags it has.
    EXPECT_EQ(stack.recordedValue(paddedId(QStringLiteral("e")), QStringLiteral("tags")),
              std::optional<QString>(QStringLiteral("[\"pump\",\"to-do\"]")));
    EXPECT_EQ(stack.recordedValue(paddedId(QStringLiteral("a")), QStringLiteral("type")),
              std::optional<QString>(QStringLiteral("photo")));
    EXPECT_EQ(stack.recordedValue(paddedId(QStringLiteral("a")), QStringLiteral("file_size")), std::nullopt);
    // Creating objects gives records of the action "add" alone, and they are filed under the
    // project that is open.
    for (const db::Changelog& record : stack.changeRecords()) {
        EXPECT_EQ(record.projectId, stack.project);
        EXPECT_EQ(record.actionType, QStringLiteral("add"));
    }
    // The message appears once per object and not once per field, although g has eight records.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Recording INSERT changelog for general_data: ") + g).size(), 1);
}

// The expected value is an optional that holds an empty text, which is not the same as nullopt:
// having no tags is recorded as a value, unlike an absent description.
TEST_F(NodeInfoRecordFieldsTest, AnEventWithoutTagsRecordsAnEmptyText) {
    stack.parts.eventWriteOps->createEvent(stack.event(QStringLiteral("e")));

    EXPECT_EQ(stack.recordedValue(paddedId(QStringLiteral("e")), QStringLiteral("tags")),
              std::optional<QString>(QString()));
    EXPECT_EQ(stack.database->selectSingle(stack.database->events(), db::Where::all()).tags, QString());
}

// A row gives its times back as local whole seconds; the records still name the instant in UTC.
TEST_F(NodeInfoRecordFieldsTest, TimesReadFromRowsAreRecordedInUtc) {
    stack.database->insert(
        stack.generalData(QStringLiteral("g"), QStringLiteral("Power"), 0, stack.kSeedTime).toCompanion());

    // The records of a deletion take their values from the row, since the call is given nothing
    // but the id.
    stack.datasource->deleteGeneralData(paddedId(QStringLiteral("g")));

    // This equality needs kSeedTime to fall on a whole second: a time such as 09:41:07.250 would
    // come back from the row as 09:41:07.
    EXPECT_EQ(stack.recordedValue(paddedId(QStringLiteral("g")), QStringLiteral("created_at")),
              std::optional<QString>(stack.kSeedTime.toUtc().toIso8601String()));
    EXPECT_TRUE(
        stack.recordedValue(paddedId(QStringLiteral("g")), QStringLiteral("updated_at"))->endsWith(QLatin1Char('Z')));
}

// The old value comes from the stored row and the new one from the model passed in. Fields that
// stay equal, such as the key and the sort order, leave no record.
TEST_F(NodeInfoRecordFieldsTest, AnUpdateRecordsTheOldAndTheNewValueOfWhatChanged) {
    stack.database->insert(
        stack.generalData(QStringLiteral("g"), QStringLiteral("Power"), 0, stack.kSeedTime).toCompanion());
    const GeneralDataModel stored = stack.datasource->getGeneralDataListByNodeId(stack.node).front();

    stack.datasource->updateGeneralData(
        GeneralDataModel(stored.copyWith({.value = QStringLiteral("7 kW"), .updatedAt = stack.kNow})));

    const std::vector<db::Changelog> records = stack.changeRecords();
    // Ends the test here if the number is wrong, because the lines below index both records.
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].fieldName, QStringLiteral("value"));
    EXPECT_EQ(records[0].beforeValue, std::optional<QString>(QStringLiteral("5 kW")));
    EXPECT_EQ(records[0].afterValue, std::optional<QString>(QStringLiteral("7 kW")));
    EXPECT_EQ(records[1].fieldName, QStringLiteral("updated_at"));
    // The record carries the time with its milliseconds, as the model has it.
    EXPECT_EQ(records[1].afterValue, std::optional<QString>(QStringLiteral("2026-03-05T09:41:07.250Z")));
}

// The image kept from before is recorded as the row holds it, not as the new model describes it.
TEST_F(NodeInfoRecordFieldsTest, AnImageStoredBeforeKeepsItsRowAndIsRecordedAsStored) {
    // The id is that of the image passed below, but the path differs and there is a URL where the
    // new model has none. Each of these fields therefore shows which of the two was recorded.
    stack.seedImage(ImageModel(paddedId(QStringLiteral("i")), QStringLiteral("images/old.jpg"),
                               QStringLiteral("https://example.org/old.jpg"), stack.kSeedTime, stack.kSeedTime));

    stack.datasource->createMediaData(
        stack.mediaData(QStringLiteral("m"), {NodeInfoStack::image(QStringLiteral("i"))}));

    // The stored image must still be the only one, with the path it had before the call.
    const db::Image row = stack.database->selectSingle(stack.database->images(), db::Where::all());
    EXPECT_EQ(row.localPath, QStringLiteral("images/old.jpg"));
    const QString image = paddedId(QStringLiteral("i"));
    EXPECT_EQ(stack.recordedValue(image, QStringLiteral("localPath")),
              std::optional<QString>(QStringLiteral("images/old.jpg")));
    EXPECT_EQ(stack.recordedValue(image, QStringLiteral("globalPath")),
              std::optional<QString>(QStringLiteral("https://example.org/old.jpg")));
    EXPECT_EQ(stack.recordedValue(image, QStringLiteral("created_at")),
              std::optional<QString>(stack.kSeedTime.toUtc().toIso8601String()));
    const db::MediaDataImage link = stack.database->selectSingle(stack.database->mediaDataImages(), db::Where::all());
    // The link is new even though the image is not: it gets the first generated id and points to
    // the row that was kept.
    EXPECT_EQ(link.id, test::numberedId(QStringLiteral("01hlink"), 1));
    EXPECT_EQ(link.imageId, image);
}

// l2 is the one link to i2, so both the link and the image are deleted. Their records must still
// carry values that can no longer be read from the tables.
TEST_F(NodeInfoRecordFieldsTest, RemovingAnImageRecordsTheLinkAndTheImageAsTheyWere) {
    seedSharedImages(stack);

    stack.datasource->removeImagesFromMediaData({NodeInfoStack::image(QStringLiteral("i2"))},
                                                paddedId(QStringLiteral("m1")));

    const QString link = paddedId(QStringLiteral("l2"));
    EXPECT_EQ(stack.fieldsOf(link), fieldNames("media_data_id image_id"));
    EXPECT_EQ(stack.recordedValue(link, QStringLiteral("image_id")), paddedId(QStringLiteral("i2")));
    EXPECT_EQ(stack.recordedValue(paddedId(QStringLiteral("i2")), QStringLiteral("localPath")),
              std::optional<QString>(QStringLiteral("images/i2.jpg")));
    // One image was passed in and that same image lost its last link, so both counts are 1. The
    // data is compared as a whole, so a further key in the log entry would fail the test.
    EXPECT_EQ(*logs.withMessage(QStringLiteral("Images removed from MediaData")).front().data,
              Json({{"mediaDataId", paddedId(QStringLiteral("m1"))}, {"imageCount", 1}, {"orphanedCount", 1}}));
}

// Nothing links the image any more, though this media data never did: its row goes all the same.
TEST_F(NodeInfoRecordFieldsTest, AnImageNoMediaDataLinksIsDeletedAndRecorded) {
    stack.seedMediaData(QStringLiteral("m"));
    stack.seedImage(NodeInfoStack::image(QStringLiteral("i")));

    stack.datasource->removeImagesFromMediaData({NodeInfoStack::image(QStringLiteral("i"))},
                                                paddedId(QStringLiteral("m")));

    EXPECT_EQ(stack.count(QStringLiteral("images")), 0);
    // With no link row to remove, no "delete media_data_image" comes before the image.
    EXPECT_EQ(stack.recordedObjects(), QStringList{QStringLiteral("delete image")});
}

} // namespace
} // namespace tovrin
