/*
 * Checks the node info entities and models without looking at change records: how event tags and
 * attachment types turn into text and back, how the entities print, copy and compare, and what
 * their fields look like after a trip through the database. The codec and entity tests work on
 * plain values, while the last two tests build a stack and write rows. Text that is read back is
 * treated leniently, so the expected results include fallbacks for input that the encoder would
 * not write.
 */
#include "features/node_info/node_info_test_stack.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using test::NodeInfoStack;
using test::paddedId;

// The literals are read as UTF-8, so a case may hold characters outside ASCII.
QString tagText(const char* utf8) {
    return QString::fromUtf8(utf8);
}

struct DecodeCase {
    const char* name;
    // The text as it would stand in the tags column, before decoding.
    const char* stored;
    QStringList tags;
};

class EventTagDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(EventTagDecodeTest, ReadsTheStoredText) {
    EXPECT_EQ(EventModel::decodeTags(tagText(GetParam().stored)), GetParam().tags);
}

// The cases trace three ways to decode. A JSON array gives its elements, where one that is not
// text stays as its JSON form, such as 1 or null. Other valid JSON, such as an object, a string or
// a number, gives no tags. Text that is not JSON is split at the commas, its pieces are trimmed
// and empty ones are kept: "a,,b" gives three tags, and a single blank gives one empty tag. An
// array without its closing bracket falls under this last rule, so its bracket and quotes end up
// inside the tags.
INSTANTIATE_TEST_SUITE_P(
    Texts, EventTagDecodeTest,
    ::testing::Values(DecodeCase{"Empty", "", {}},
                      DecodeCase{"JsonArray", "[\"a\",\"b\"]", {QStringLiteral("a"), QStringLiteral("b")}},
                      DecodeCase{"CommaAndBlank", "a, b", {QStringLiteral("a"), QStringLiteral("b")}},
                      DecodeCase{"EmptyPieceKept", "a,,b", {QStringLiteral("a"), QString(), QStringLiteral("b")}},
                      DecodeCase{"OneBlank", " ", {QString()}}, DecodeCase{"JsonString", "\"pump\"", {}},
                      DecodeCase{"JsonObject", "{\"a\":[\"b\"]}", {}}, DecodeCase{"JsonNull", "null", {}},
                      DecodeCase{"JsonNumber", "42", {}},
                      DecodeCase{"NonTextElementKeptAsJson",
                                 "[\"a\",1,null]",
                                 {QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("null")}},
                      DecodeCase{"UnclosedArray", "[\"a\",\"b\"", {QStringLiteral("[\"a\""), QStringLiteral("\"b\"")}}),
    [](const ::testing::TestParamInfo<DecodeCase>& param) { return std::string(param.param.name); });

TEST(EventTagCodecTest, TwoTagsAreStoredAsACompactJsonArray) {
    const QString stored = EventModel::encodeTags({QStringLiteral("pump"), QStringLiteral("to-do")});

    EXPECT_EQ(stored, QStringLiteral("[\"pump\",\"to-do\"]"));
    // Two brackets, 6 characters for the quoted pump, one comma and 7 for the quoted to-do make
    // 16, which leaves no room for blanks between them.
    EXPECT_EQ(stored.size(), 16);
    EXPECT_EQ(EventModel::encodeTags({}), QString());
}

// Each tag holds something that a plain comma-separated list would lose or that JSON must escape.
// The tag "a, b", for example, would come back as two tags if the stored text were split at
// commas.
TEST(EventTagCodecTest, TagsWithCommasQuotesAndControlsSurvive) {
    const QStringList tags = {QStringLiteral("a, b"),
                              QStringLiteral("say \"hi\""),
                              QStringLiteral("back\\slash"),
                              QStringLiteral("line\nbreak"),
                              QString(),
                              QStringLiteral("Lüfter")};

    const QString stored = EventModel::encodeTags(tags);

    EXPECT_EQ(EventModel::decodeTags(stored), tags);
    // The line break is stored as a backslash followed by the letter n, so the stored text stays
    // on one line.
    EXPECT_TRUE(stored.contains(QStringLiteral("\\n")));
    EXPECT_TRUE(stored.contains(QStringLiteral("Lüfter"))); // other characters as they are
}

// The comparison is case-sensitive, and whatever is not "photo" falls back to file, including
// "image" and an empty text. Unknown names therefore read as a file and do not fail.
TEST(EventAttachmentTypeTest, OnlyTheExactNamePhotoReadsAsAPhoto) {
    const std::vector<std::pair<QString, EventAttachmentType>> cases = {
        {QStringLiteral("photo"), EventAttachmentType::photo},
        {QStringLiteral("file"), EventAttachmentType::file},
        {QStringLiteral("Photo"), EventAttachmentType::file},
        {QStringLiteral("image"), EventAttachmentType::file},
        {QString(), EventAttachmentType::file},
    };
    for (const auto& [text, type] : cases) {
        EXPECT_EQ(eventAttachmentTypeFromString(text), type) << text.toStdString();
    }
    // The name is the bare form that reads back as the same type; toString puts the type's name in
    // front and is not meant to be read back.
    EXPECT_EQ(eventAttachmentTypeName(EventAttachmentType::photo), QStringLiteral("photo"));
    EXPECT_EQ(toString(EventAttachmentType::file), QStringLiteral("EventAttachmentType.file"));
}

// These forms leave out owner and times. A media data prints the number of its images and not the
// images themselves, and an absent global path prints as null.
TEST(NodeInfoEntitiesTest, TextFormsNameTheKeyFields) {
    const DateTime at = NodeInfoStack::kNow;
    const Image photo(QStringLiteral("i"), QStringLiteral("images/a.jpg"), std::nullopt, at, at);
    const std::vector<std::pair<QString, QString>> cases = {
        {GeneralData(QStringLiteral("g"), QStringLiteral("u"), QStringLiteral("n"), QStringLiteral("Power"),
                     QStringLiteral("5 kW"), 0, at, at)
             .toString(),
         QStringLiteral("GeneralData(id: g, nodeId: n, key: Power, value: 5 kW)")},
        {MaintenanceData(QStringLiteral("m"), QStringLiteral("u"), QStringLiteral("n"), QStringLiteral("Interval"),
                         QStringLiteral("6 months"), at, at)
             .toString(),
         QStringLiteral("MaintenanceData(id: m, nodeId: n, key: Interval, value: 6 months)")},
        {Remark(QStringLiteral("r"), QStringLiteral("u"), QStringLiteral("n"), QStringLiteral("Leaks"), at).toString(),
         QStringLiteral("Remark(id: r, nodeId: n, remark: Leaks)")},
        {MediaData(QStringLiteral("md"), QStringLiteral("u"), QStringLiteral("n"), QStringLiteral("Photos"), at, at, {})
             .toString(),
         QStringLiteral("MediaData(id: md, nodeId: n, name: Photos, images: 0)")},
        {MediaData(QStringLiteral("md"), QStringLiteral("u"), QStringLiteral("n"), QStringLiteral("Photos"), at, at,
                   {photo, photo})
             .toString(),
         QStringLiteral("MediaData(id: md, nodeId: n, name: Photos, images: 2)")},
        {photo.toString(), QStringLiteral("Image(id: i, localPath: images/a.jpg, globalPath: null)")},
        {Event(QStringLiteral("e"), QStringLiteral("u"), QStringLiteral("n"), QStringLiteral("Seal"), QString(), {}, at,
               at)
             .toString(),
         QStringLiteral("Event(id: e, nodeId: n, title: Seal)")},
        {EventAttachment(QStringLiteral("a"), QStringLiteral("e"), EventAttachmentType::file, QStringLiteral("p"),
                         QStringLiteral("report.pdf"), std::nullopt, at)
             .toString(),
         QStringLiteral("EventAttachment(id: a, eventId: e, fileName: report.pdf)")},
        {PerformanceParameter(QStringLiteral("p"), QStringLiteral("u"), QStringLiteral("n"), QStringLiteral("Flow"), 0,
                              at, at)
             .toString(),
         QStringLiteral("PerformanceParameter(id: p, nodeId: n, name: Flow)")},
        {PerformanceValue(QStringLiteral("v"), QStringLiteral("p"), QStringLiteral("u"), QStringLiteral("n"),
                          QStringLiteral("12.5"), std::nullopt, at)
             .toString(),
         QStringLiteral("PerformanceValue(id: v, parameterId: p, value: 12.5)")},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(text, expected);
    }
}

// The designated initialisers must follow the order in which the fields are declared, so tags
// stands before updatedAt. A field that is not named keeps its old value.
TEST(NodeInfoEntitiesTest, CopyWithReplacesOnlyTheGivenFields) {
    const DateTime at = NodeInfoStack::kNow;
    const DateTime later = at.add(std::chrono::hours(1));
    const GeneralData data(QStringLiteral("g"), QStringLiteral("u"), QStringLiteral("n"), QStringLiteral("Power"),
                           QStringLiteral("5 kW"), 0, at, at);

    EXPECT_EQ(data.copyWith({.sortOrder = 3}),
              GeneralData(QStringLiteral("g"), QStringLiteral("u"), QStringLiteral("n"), QStringLiteral("Power"),
                          QStringLiteral("5 kW"), 3, at, at));
    // Naming no field gives an equal copy.
    EXPECT_EQ(data.copyWith({}), data);

    const Event event(QStringLiteral("e"), QStringLiteral("u"), QStringLiteral("n"), QStringLiteral("Seal"),
                      QStringLiteral("old"), {QStringLiteral("a")}, at, at);
    // The new list replaces the old tags and is not added to them: {a} becomes {b}.
    const Event edited = event.copyWith({.tags = QStringList{QStringLiteral("b")}, .updatedAt = later});
    EXPECT_EQ(edited, Event(QStringLiteral("e"), QStringLiteral("u"), QStringLiteral("n"), QStringLiteral("Seal"),
                            QStringLiteral("old"), {QStringLiteral("b")}, at, later));

    const MediaData media(QStringLiteral("m"), QStringLiteral("u"), QStringLiteral("n"), QStringLiteral("Photos"), at,
                          at, {Image(QStringLiteral("i"), QStringLiteral("p"), std::nullopt, at, at)});
    const MediaData moved = media.copyWith({.nodeId = QStringLiteral("n2")});
    // The images are carried over although they were not named in the copy.
    EXPECT_EQ(moved.images(), media.images());
    EXPECT_EQ(moved.nodeId(), QStringLiteral("n2"));
    EXPECT_EQ(PerformanceParameter(QStringLiteral("p"), QStringLiteral("u"), QStringLiteral("n"),
                                   QStringLiteral("Flow"), 2, at, at)
                  .copyWith({.name = QStringLiteral("Head")})
                  .name(),
              QStringLiteral("Head"));
}

// Equality covers the order of the images, not just which ones there are, so code that reads or
// copies them must keep that order.
TEST(NodeInfoEntitiesTest, MediaDataCompareTheirImagesInOrder) {
    const DateTime at = NodeInfoStack::kNow;
    const Image a(QStringLiteral("a"), QStringLiteral("p"), std::nullopt, at, at);
    const Image b(QStringLiteral("b"), QStringLiteral("p"), std::nullopt, at, at);
    const auto media = [&](QList<Image> images) {
        return MediaData(QStringLiteral("m"), QStringLiteral("u"), QStringLiteral("n"), QStringLiteral("Photos"), at,
                         at, std::move(images));
    };

    EXPECT_EQ(media({a, b}), media({a, b}));
    EXPECT_NE(media({a, b}), media({b, a}));
    // Going from entity to model and back has to keep the images and their sequence.
    EXPECT_EQ(MediaDataModel::fromEntity(media({a, b})).toEntity(), media({a, b}));
    EXPECT_NE(MediaDataModel::fromEntity(media({a, b})), MediaDataModel::fromEntity(media({b, a})));
}

// Optional fields go to the columns as NULL and come back absent; no tags as the empty text.
TEST(NodeInfoModelsTest, AbsentFieldsRoundTripThroughTheirRows) {
    // The objects go in through the write operations, so this covers the way to the columns as
    // well as the way back.
    NodeInfoStack stack;
    stack.parts.eventWriteOps->createEvent(stack.event(QStringLiteral("e")));
    stack.parts.eventWriteOps->addAttachment(NodeInfoStack::attachment(QStringLiteral("a"), QStringLiteral("e")));
    stack.parts.perfWriteOps->createParameter(stack.parameter(QStringLiteral("p")));
    stack.parts.perfWriteOps->createValue(stack.value(QStringLiteral("v"), QStringLiteral("p")));
    stack.datasource->createMediaData(
        stack.mediaData(QStringLiteral("m"), {NodeInfoStack::image(QStringLiteral("i"))}));

    // The query must name its column x and return at least one row, since front() is taken without
    // a check.
    const auto isNull = [&](const char* sql) {
        return stack.database->customSelect(QString::fromLatin1(sql)).front().value(QStringLiteral("x")).isNull();
    };
    // Asking the table directly tells NULL from an empty text or a zero, which the models read
    // further down would not show about the column itself.
    EXPECT_TRUE(isNull("SELECT file_size AS x FROM event_attachments"));
    EXPECT_TRUE(isNull("SELECT description AS x FROM performance_values"));
    EXPECT_TRUE(isNull("SELECT global_path AS x FROM images"));

    const EventAttachmentModel attachment =
        stack.parts.eventQueryOps->getAttachmentsByEventId(paddedId(QStringLiteral("e"))).front();
    EXPECT_EQ(attachment.fileSize(), std::nullopt);
    EXPECT_EQ(attachment.type(), EventAttachmentType::photo);
    EXPECT_EQ(attachment.storedPath(), QStringLiteral("attachments/a.jpg"));
    EXPECT_EQ(stack.parts.perfQueryOps->getValuesByParameterId(paddedId(QStringLiteral("p"))).front().description(),
              std::nullopt);
    EXPECT_TRUE(stack.parts.eventQueryOps->getEventsByNodeId(stack.node).front().tags().isEmpty());
    const MediaDataModel media = stack.datasource->getMediaDataListByNodeId(stack.node).front();
    // Ends the test before front() is called on an empty list.
    ASSERT_EQ(media.images().size(), 1);
    EXPECT_EQ(media.images().front().globalPath(), std::nullopt);
    // Read back as the local time of the stored second.
    EXPECT_EQ(media.createdAt(), DateTime::fromSecondsSinceEpoch(NodeInfoStack::kNow.secondsSinceEpoch()));
}

// A row may hold a type name that the enum does not write. Reading it must give a file and not an
// error, as in the plain text test above.
TEST(NodeInfoModelsTest, TheTypeColumnReadsLeniently) {
    NodeInfoStack stack;
    stack.database->insert(stack.event(QStringLiteral("e")).toCompanion());
    const std::vector<std::pair<const char*, EventAttachmentType>> stored = {{"photo", EventAttachmentType::photo},
                                                                             {"Photo", EventAttachmentType::file},
                                                                             {"image", EventAttachmentType::file}};
    std::map<QString, EventAttachmentType> expected;
    for (const auto& [type, readAs] : stored) {
        // The size grows by one per round, after the id is made, so the ids are numbered 1, 2 and
        // 3 and none repeats.
        const QString id = test::numberedId('a', static_cast<qint64>(expected.size()) + 1);
        db::EventAttachmentsCompanion row = NodeInfoStack::attachment(id, QStringLiteral("e")).toCompanion();
        // Overwriting the column in the companion puts the raw text into the row without passing
        // through the enum.
        row.type = QString::fromLatin1(type);
        stack.database->insert(row);
        expected[id] = readAs;
    }

    const QList<EventAttachmentModel> read =
        stack.parts.eventQueryOps->getAttachmentsByEventId(paddedId(QStringLiteral("e")));
    // None of the three rows may be dropped for its type.
    ASSERT_EQ(read.size(), 3);
    for (const EventAttachmentModel& model : read) {
        // Rows are matched by id, so the order of the query does not matter. at() throws for an id
        // that was not stored, where operator[] would quietly add a default type.
        EXPECT_EQ(model.type(), expected.at(model.id())) << model.id().toStdString();
    }
}

} // namespace
} // namespace tovrin
