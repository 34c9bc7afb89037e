/*
 * Tests the conversions between a node's database row, its NodeModel, the Node entity and the
 * records used to insert and update it. nodeModel() and row() build the same node in two forms
 * from shared constants, so the tests can compare whole values. Two changes on the way are pinned:
 * a missing description is stored as empty text, and a type text that names no type becomes
 * "none". The last test sends the records through a migrated database.
 */
#include "core/data/models/node_model.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/test_ids.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using test::ulid;

// The two times differ, so a conversion that swapped created and updated would fail the
// comparisons.
const DateTime kNodeCreated = DateTime::local(2024, 3, 5, 14, 7, 9);
const DateTime kNodeUpdated = DateTime::local(2024, 3, 6, 8, 30, 0);

NodeModel nodeModel(std::optional<QString> description, const QString& type = QStringLiteral("item")) {
    return NodeModel(ulid('n'), QStringLiteral("Feed pump"), ulid('u'), ulid('p'), type, std::move(description),
                     kNodeCreated, kNodeUpdated);
}

// Sets each field by name, while nodeModel() passes its values by position. The user and project
// ids differ, so an exchange of the two in a conversion shows up when the results are compared.
db::Node row(std::optional<QString> description) {
    db::Node row;
    row.id = ulid('n');
    row.userId = ulid('u');
    row.projectId = ulid('p');
    row.name = QStringLiteral("Feed pump");
    row.type = QStringLiteral("item");
    row.description = std::move(description);
    row.createdAt = kNodeCreated;
    row.updatedAt = kNodeUpdated;
    return row;
}

// Handed to toEntity() so the tests can see whether relations are attached or dropped.
const Relation kEdge(ulid('r'), ulid('n'), ulid('c'), ulid('u'), ulid('p'), std::nullopt, kNodeCreated, kNodeCreated);

TEST(NodeModelTest, ReadsARowFieldByField) {
    // A missing description stays missing when read; it becomes empty text only in the insert and
    // update records.
    EXPECT_EQ(NodeModel::fromRow(row(std::nullopt)), nodeModel(std::nullopt));
    EXPECT_EQ(NodeModel::fromRow(row(QStringLiteral("Left"))), nodeModel(QStringLiteral("Left")));
}

TEST(NodeModelTest, ToEntityWrapsValuesAndAttachesNumberAndRelations) {
    // The number and the relations come from the caller, since the model is built without them.
    const Node node = nodeModel(QStringLiteral("Left")).toEntity({kEdge}, QStringLiteral("4"));
    EXPECT_EQ(node, Node(NodeId(ulid('n')), NodeName(QStringLiteral("Feed pump")), ulid('u'), ulid('p'), NodeType::item,
                         NodeNumber(QStringLiteral("4")), QStringLiteral("Left"), kNodeCreated, kNodeUpdated, {kEdge}));
    // "Pump" names no type and gives NodeType::none instead of an error, while "main" finds its
    // own.
    EXPECT_EQ(nodeModel(std::nullopt, QStringLiteral("Pump")).toEntity({}, QStringLiteral("1")).type(), NodeType::none);
    EXPECT_EQ(nodeModel(std::nullopt, QStringLiteral("main")).toEntity({}, QStringLiteral("1")).type(), NodeType::main);
}

TEST(NodeModelTest, FromEntityStoresTheTypeTextAndDropsNumberAndRelations) {
    const Node node = nodeModel(std::nullopt, QStringLiteral("subsystem")).toEntity({kEdge}, QStringLiteral("7"));
    // The expected model never had kEdge or the number "7", so equality shows that neither left a
    // trace.
    EXPECT_EQ(NodeModel::fromEntity(node), nodeModel(std::nullopt, QStringLiteral("subsystem")));
    // A text that named no type comes back as "none": the entity cannot hold it.
    const Node unknown = nodeModel(std::nullopt, QStringLiteral("Pump")).toEntity({}, QStringLiteral("1"));
    EXPECT_EQ(NodeModel::fromEntity(unknown).type(), QStringLiteral("none"));
}

TEST(NodeModelTest, InsertRecordCarriesEveryColumnWithEmptyTextForNoDescription) {
    const db::NodesCompanion expected = db::NodesCompanion::insert(
        ulid('n'), ulid('u'), ulid('p'), QStringLiteral("Feed pump"), QStringLiteral("item"), kNodeCreated,
        kNodeUpdated, {.description = std::optional<QString>(QStringLiteral(""))});
    const db::NodesCompanion record = nodeModel(std::nullopt).toInsertCompanion();
    EXPECT_EQ(record, expected);
    // Three states are told apart: the column is in the record, its value is not null, and the
    // text is empty. The ASSERT lines stop the test before a missing value would be dereferenced.
    ASSERT_TRUE(record.description.present());
    ASSERT_TRUE(record.description.value().has_value());
    EXPECT_TRUE(record.description.value()->isEmpty());

    EXPECT_EQ(nodeModel(QStringLiteral("Left")).toInsertCompanion().description.value(), QStringLiteral("Left"));
}

// A column that is absent from the record is not written, so the row keeps its id and creation
// time through an edit.
TEST(NodeModelTest, UpdateRecordNeverCarriesIdOrCreatedAt) {
    const db::NodesCompanion record = nodeModel(std::nullopt).toUpdateCompanion();
    EXPECT_FALSE(record.id.present());
    EXPECT_FALSE(record.createdAt.present());
    EXPECT_FALSE(record.rowid.present());
    EXPECT_EQ(record.userId, db::Value<QString>(ulid('u')));
    EXPECT_EQ(record.projectId, db::Value<QString>(ulid('p')));
    EXPECT_EQ(record.name, db::Value<QString>(QStringLiteral("Feed pump")));
    EXPECT_EQ(record.type, db::Value<QString>(QStringLiteral("item")));
    // The column must be present even without a description; if it were absent, clearing a
    // description would leave the old text in the row.
    EXPECT_EQ(record.description, db::Value<std::optional<QString>>(QStringLiteral("")));
    EXPECT_EQ(record.updatedAt, db::Value<DateTime>(kNodeUpdated));
    EXPECT_EQ(nodeModel(QStringLiteral("Left")).toUpdateCompanion().description.value(), QStringLiteral("Left"));
}

TEST(NodeModelTest, RecordsRoundTripThroughTheNodesTable) {
    test::MigratedDatabase database;
    // The user goes in first, then the project it owns, then the node that names both, so no row
    // refers to one that does not exist yet.
    database.insert(db::UsersCompanion::insert(ulid('u'), QStringLiteral("Ada"), QStringLiteral("ada"),
                                               QStringLiteral("ada@example.org"), kNodeCreated, kNodeCreated));
    database.insert(
        db::ProjectsCompanion::insert(ulid('p'), QStringLiteral("Plant"), ulid('u'), kNodeCreated, kNodeCreated));

    database.insert(nodeModel(std::nullopt).toInsertCompanion());
    const db::Node stored = database.selectSingle(database.nodes(), db::Where::eq("id", ulid('n')));
    EXPECT_EQ(stored.description, QStringLiteral(""));
    // The model went in with no description but comes back with an empty one, so it equals
    // nodeModel("") and not the model inserted.
    EXPECT_EQ(NodeModel::fromRow(stored), nodeModel(QStringLiteral("")));

    // Its creation time is set to kNodeUpdated, unlike the stored one, so the createdAt check
    // below would fail if the update carried that column.
    const NodeModel changed(ulid('n'), QStringLiteral("Spare pump"), ulid('u'), ulid('p'), QStringLiteral("part"),
                            QStringLiteral("Right"), kNodeUpdated, kNodeUpdated.add(std::chrono::seconds(60)));
    EXPECT_EQ(database.update(changed.toUpdateCompanion(), db::Where::eq("id", ulid('n'))), 1);
    const NodeModel reread =
        NodeModel::fromRow(database.selectSingle(database.nodes(), db::Where::eq("id", ulid('n'))));
    EXPECT_EQ(reread.name(), QStringLiteral("Spare pump"));
    EXPECT_EQ(reread.type(), QStringLiteral("part"));
    EXPECT_EQ(reread.description(), QStringLiteral("Right"));
    EXPECT_EQ(reread.createdAt(), kNodeCreated); // the update left it alone
    EXPECT_EQ(reread.updatedAt(), kNodeUpdated.add(std::chrono::seconds(60)));
}

} // namespace
} // namespace tovrin
