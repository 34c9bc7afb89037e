/*
 * Checks that the field maps built from graph models and database rows have the expected keys in
 * the expected order, and samples their values as record text. The first test feeds node and
 * relation maps from a model and from a row to one shared key list, so both sources must agree.
 * The second runs a table of detail rows, where each entry holds a closure that builds the map,
 * the ordered keys and one key whose text is compared. Both read the maps through keysOf and
 * textOf, and the row times come from one pair of constants.
 */
#include "features/graph/data/changelog/graph_duplication_changelog_recorder.h"
#include "features/graph/data/mappers/graph_mapper.h"
#include "support/qstring_printers.h"
#include "support/test_ids.h"

#include <gtest/gtest.h>

#include <functional>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Keeps the iteration order of the map, and comparing two QStringLists is order-sensitive. A
// FieldMap that sorted its keys would fail, since the expected node keys start "id", "name",
// "userId", "projectId".
QStringList keysOf(const FieldMap& fields) {
    QStringList keys;
    for (const auto& [key, value] : fields) {
        keys << key;
    }
    return keys;
}

// Keeps three outcomes apart: an absent key gives the text "<missing>", a key holding null gives
// nullopt, and a key with a value gives its text. Without the marker, a dropped key would look the
// same as a null one.
std::optional<QString> textOf(const FieldMap& fields, const char* key) {
    const FieldValue* value = findField(fields, QString::fromLatin1(key));
    return value == nullptr ? std::optional<QString>(QStringLiteral("<missing>")) : value->toRecordText();
}

// Built as local time on purpose, so that a mapper which skips the conversion to UTC gives a
// different text wherever the local zone is not UTC. In a zone two hours ahead, 10:00 here must be
// written as 08:00 with a Z.
const DateTime kRowTime = DateTime::local(2025, 6, 2, 10, 0, 0);
// Derived from kRowTime, so it has to stay below it: constants in one source file are initialised
// from top to bottom.
const QString kRowTimeText = kRowTime.toUtc().toIso8601String();
const QString kId = test::ulid('i');

TEST(GraphMapperTest, NodeAndRelationMapsGiveTheSameKeysFromModelAndRow) {
    // The 123 ms are there to be found again in the createdAt text below, which must end in
    // "07.123Z"; a mapper that cut times to whole seconds would fail.
    const DateTime clockTime = DateTime::utc(2026, 3, 5, 9, 41, 7).add(123ms);
    const NodeModel model(kId, QStringLiteral("Pump"), test::ulid('u'), test::ulid('p'), QStringLiteral("system"),
                          std::nullopt, clockTime, clockTime);
    // The row is filled by position, with the user and project ids ahead of the name, while
    // NodeModel takes the name second. Its description is an empty text where the model has none
    // at all.
    db::Node row{kId,       test::ulid('u'), test::ulid('p'), QStringLiteral("Pump"), QStringLiteral("system"),
                 QString(), kRowTime,        kRowTime};
    const QStringList nodeKeys{QStringLiteral("id"),        QStringLiteral("name"),     QStringLiteral("userId"),
                               QStringLiteral("projectId"), QStringLiteral("type"),     QStringLiteral("description"),
                               QStringLiteral("createdAt"), QStringLiteral("updatedAt")};

    EXPECT_EQ(keysOf(GraphMapper::nodeModelToMap(model)), nodeKeys);
    EXPECT_EQ(keysOf(GraphMapper::rowNodeToMap(row)), nodeKeys);
    // A missing description in the model stays in the map as a null value, while the row's empty
    // description stays an empty text. Neither may turn into the other, and the key is present in
    // both cases.
    EXPECT_EQ(textOf(GraphMapper::nodeModelToMap(model), "description"), std::nullopt);
    EXPECT_EQ(textOf(GraphMapper::rowNodeToMap(row), "description"), std::optional<QString>(QString()));
    EXPECT_EQ(textOf(GraphMapper::nodeModelToMap(model), "createdAt"),
              std::optional<QString>(QStringLiteral("2026-03-05T09:41:07.123Z")));
    // A time read back from a row is written as the same instant in UTC, never as zone-less local text.
    EXPECT_EQ(textOf(GraphMapper::rowNodeToMap(row), "updatedAt"), std::optional<QString>(kRowTimeText));
    // Guards the expected value itself: a whole second must still be written with its three
    // millisecond digits.
    EXPECT_TRUE(kRowTimeText.endsWith(QStringLiteral(".000Z")));

    // The model takes source and target before user and project, and the row below takes them
    // after. Each id is made from a different letter, so a mix-up shows in the sourceId check.
    const RelationModel relation(kId, test::ulid('s'), test::ulid('t'), test::ulid('u'), test::ulid('p'), std::nullopt,
                                 clockTime, clockTime);
    const db::Relation relationRow{kId,          test::ulid('u'), test::ulid('p'), test::ulid('s'), test::ulid('t'),
                                   std::nullopt, kRowTime,        kRowTime};
    const QStringList relationKeys{QStringLiteral("id"),        QStringLiteral("projectId"),
                                   QStringLiteral("sourceId"),  QStringLiteral("targetId"),
                                   QStringLiteral("userId"),    QStringLiteral("description"),
                                   QStringLiteral("createdAt"), QStringLiteral("updatedAt")};
    EXPECT_EQ(keysOf(GraphMapper::relationModelToMap(relation)), relationKeys);
    EXPECT_EQ(keysOf(GraphMapper::rowRelationToMap(relationRow)), relationKeys);
    EXPECT_EQ(textOf(GraphMapper::rowRelationToMap(relationRow), "sourceId"), test::ulid('s'));
    EXPECT_EQ(textOf(GraphMapper::rowRelationToMap(relationRow), "description"), std::nullopt);
}

// One row of the table. For checkedText, nullopt means that the key is present with a null value;
// a key that is absent reads as "<missing>" and so does not match it.
struct DetailMapCase {
    const char* label;
    // Called in the loop at the end, not while the table is built. The closures capture the test's
    // locals by reference, so the cases must not outlive the test body.
    std::function<FieldMap()> map;
    QStringList keys;
    const char* checkedKey;
    std::optional<QString> checkedText;
};

TEST(GraphMapperTest, NodeDetailMapsHaveTheirKeysInOrder) {
    using Maps = GraphDuplicationChangelogRecorder;
    const QString u = test::ulid('u');
    const QString n = test::ulid('n');
    // Turns the literals into a QStringList in the order written, which is the order the map has
    // to have.
    const auto keys = [](std::initializer_list<const char*> names) {
        QStringList list;
        for (const char* name : names) {
            list << QString::fromLatin1(name);
        }
        return list;
    };
    const std::vector<DetailMapCase> cases = {
        {"general data carries its sort order",
         [&] {
             // The sort order is a number in the row and is compared as record text, so 3 becomes
             // "3".
             return Maps::generalDataToMap(
                 {kId, u, n, QStringLiteral("Power"), QStringLiteral("5 kW"), 3, kRowTime, kRowTime});
         },
         keys({"id", "user_id", "node_id", "key", "value", "sort_order", "created_at", "updated_at"}), "sort_order",
         QStringLiteral("3")},
        {"maintenance data",
         [&] {
             return Maps::maintenanceDataToMap(
                 {kId, u, n, QStringLiteral("Interval"), QStringLiteral("6 months"), kRowTime, kRowTime});
         },
         keys({"id", "user_id", "node_id", "key", "value", "created_at", "updated_at"}), "created_at", kRowTimeText},
        {"remark",
         [&] {
             return Maps::remarkToMap({kId, u, n, QStringLiteral("Leaks"), kRowTime});
         },
         keys({"id", "user_id", "node_id", "remark", "created_at"}), "remark", QStringLiteral("Leaks")},
        {"media data",
         [&] {
             return Maps::mediaDataToMap({kId, u, n, QStringLiteral("Photos"), kRowTime, kRowTime});
         },
         keys({"id", "user_id", "node_id", "name", "created_at", "updated_at"}), "name", QStringLiteral("Photos")},
        {"image without global path",
         [&] {
             // An image without a global path keeps its globalPath key with a null value. This
             // differs from the optional fields of performance values and attachments, whose keys
             // are left out when they are empty.
             return Maps::imageToMap({kId, QStringLiteral("images/a.jpg"), std::nullopt, kRowTime, kRowTime});
         },
         keys({"id", "localPath", "globalPath", "created_at", "updated_at"}), "globalPath", std::nullopt},
        {"join row without id",
         [&] {
             // The join row has an id of its own, the first value here, but its map holds just the
             // two ids it links.
             return Maps::mediaDataImageToMap({kId, test::ulid('m'), test::ulid('g')});
         },
         keys({"media_data_id", "image_id"}), "image_id", test::ulid('g')},
        {"performance parameter",
         [&] {
             return Maps::performanceParameterToMap({kId, u, n, QStringLiteral("Flow"), 3, kRowTime, kRowTime});
         },
         keys({"id", "user_id", "node_id", "name", "sort_order", "created_at", "updated_at"}), "sort_order",
         QStringLiteral("3")},
        {"performance value without description",
         [&] {
             // With no description the key is left out altogether, giving six keys; the next case
             // sets one and expects seven, with the description placed before created_at.
             return Maps::performanceValueToMap(
                 {kId, test::ulid('q'), u, n, QStringLiteral("12"), std::nullopt, kRowTime});
         },
         keys({"id", "parameter_id", "user_id", "node_id", "value", "created_at"}), "value", QStringLiteral("12")},
        {"performance value with description",
         [&] {
             return Maps::performanceValueToMap(
                 {kId, test::ulid('q'), u, n, QStringLiteral("12"), QStringLiteral("after service"), kRowTime});
         },
         keys({"id", "parameter_id", "user_id", "node_id", "value", "description", "created_at"}), "description",
         QStringLiteral("after service")},
        {"event",
         [&] {
             // An empty description is a value, not an absence: the key stays and its text is
             // empty.
             return Maps::eventToMap({kId, u, n, QStringLiteral("Bearing replaced"), QString(),
                                      QStringLiteral("repair"), kRowTime, kRowTime});
         },
         keys({"id", "user_id", "node_id", "title", "description", "tags", "created_at", "updated_at"}), "description",
         QString()},
        {"attachment without file size",
         [&] {
             // With no file size the file_size key is left out, and created_at follows file_name
             // directly.
             return Maps::eventAttachmentToMap({kId, test::ulid('e'), QStringLiteral("pdf"),
                                                QStringLiteral("attachments/a.pdf"), QStringLiteral("a.pdf"),
                                                std::nullopt, kRowTime});
         },
         keys({"id", "event_id", "type", "file_path", "file_name", "created_at"}), "file_path",
         QStringLiteral("attachments/a.pdf")},
        {"attachment with file size",
         [&] {
             // With a size, file_size goes between file_name and created_at, and 2048 is written
             // as plain digits.
             return Maps::eventAttachmentToMap({kId, test::ulid('e'), QStringLiteral("pdf"),
                                                QStringLiteral("attachments/a.pdf"), QStringLiteral("a.pdf"), 2048,
                                                kRowTime});
         },
         keys({"id", "event_id", "type", "file_path", "file_name", "file_size", "created_at"}), "file_size",
         QStringLiteral("2048")},
    };
    for (const DetailMapCase& c : cases) {
        // Adds the case's label to each failure message, since all cases share the same two
        // checks.
        SCOPED_TRACE(c.label);
        const FieldMap fields = c.map();
        EXPECT_EQ(keysOf(fields), c.keys);
        EXPECT_EQ(textOf(fields, c.checkedKey), c.checkedText);
    }
}

} // namespace
} // namespace tovrin
