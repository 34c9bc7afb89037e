#include "core/data/models/node_model.h"
#include "core/infrastructure/database/database.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

QString ulid(char c) {
    return QString(26, QLatin1Char(c));
}

const DateTime kCreated = DateTime::local(2024, 3, 5, 14, 7, 9);
const DateTime kUpdated = DateTime::local(2024, 3, 6, 8, 30, 0);

NodeModel model(std::optional<QString> description, const QString& type = QStringLiteral("item")) {
    return NodeModel(ulid('n'), QStringLiteral("Feed pump"), ulid('u'), ulid('p'), type, std::move(description),
                     kCreated, kUpdated);
}

db::Node row(std::optional<QString> description) {
    db::Node row;
    row.id = ulid('n');
    row.userId = ulid('u');
    row.projectId = ulid('p');
    row.name = QStringLiteral("Feed pump");
    row.type = QStringLiteral("item");
    row.description = std::move(description);
    row.createdAt = kCreated;
    row.updatedAt = kUpdated;
    return row;
}

const Relation kEdge(ulid('r'), ulid('n'), ulid('c'), ulid('u'), ulid('p'), std::nullopt, kCreated, kCreated);

TEST(NodeModelTest, ReadsARowFieldByField) {
    EXPECT_EQ(NodeModel::fromRow(row(std::nullopt)), model(std::nullopt));
    EXPECT_EQ(NodeModel::fromRow(row(QStringLiteral("Left"))), model(QStringLiteral("Left")));
}

TEST(NodeModelTest, ToEntityWrapsValuesAndAttachesNumberAndRelations) {
    const Node node = model(QStringLiteral("Left")).toEntity({kEdge}, QStringLiteral("4"));
    EXPECT_EQ(node, Node(NodeId(ulid('n')), NodeName(QStringLiteral("Feed pump")), ulid('u'), ulid('p'), NodeType::item,
                         NodeNumber(QStringLiteral("4")), QStringLiteral("Left"), kCreated, kUpdated, {kEdge}));
    EXPECT_EQ(model(std::nullopt, QStringLiteral("Pump")).toEntity({}, QStringLiteral("1")).type(), NodeType::none);
    EXPECT_EQ(model(std::nullopt, QStringLiteral("main")).toEntity({}, QStringLiteral("1")).type(), NodeType::main);
}

TEST(NodeModelTest, FromEntityStoresTheTypeTextAndDropsNumberAndRelations) {
    const Node node = model(std::nullopt, QStringLiteral("subsystem")).toEntity({kEdge}, QStringLiteral("7"));
    EXPECT_EQ(NodeModel::fromEntity(node), model(std::nullopt, QStringLiteral("subsystem")));
    // A text that named no type comes back as "none": the entity cannot hold it.
    const Node unknown = model(std::nullopt, QStringLiteral("Pump")).toEntity({}, QStringLiteral("1"));
    EXPECT_EQ(NodeModel::fromEntity(unknown).type(), QStringLiteral("none"));
}

TEST(NodeModelTest, InsertRecordCarriesEveryColumnWithEmptyTextForNoDescription) {
    const db::NodesCompanion expected =
        db::NodesCompanion::insert(ulid('n'), ulid('u'), ulid('p'), QStringLiteral("Feed pump"), QStringLiteral("item"),
                                   kCreated, kUpdated, {.description = std::optional<QString>(QStringLiteral(""))});
    const db::NodesCompanion record = model(std::nullopt).toInsertCompanion();
    EXPECT_EQ(record, expected);
    ASSERT_TRUE(record.description.present());
    ASSERT_TRUE(record.description.value().has_value());
    EXPECT_TRUE(record.description.value()->isEmpty());

    EXPECT_EQ(model(QStringLiteral("Left")).toInsertCompanion().description.value(), QStringLiteral("Left"));
}

TEST(NodeModelTest, UpdateRecordNeverCarriesIdOrCreatedAt) {
    const db::NodesCompanion record = model(std::nullopt).toUpdateCompanion();
    EXPECT_FALSE(record.id.present());
    EXPECT_FALSE(record.createdAt.present());
    EXPECT_FALSE(record.rowid.present());
    EXPECT_EQ(record.userId, db::Value<QString>(ulid('u')));
    EXPECT_EQ(record.projectId, db::Value<QString>(ulid('p')));
    EXPECT_EQ(record.name, db::Value<QString>(QStringLiteral("Feed pump")));
    EXPECT_EQ(record.type, db::Value<QString>(QStringLiteral("item")));
    EXPECT_EQ(record.description, db::Value<std::optional<QString>>(QStringLiteral("")));
    EXPECT_EQ(record.updatedAt, db::Value<DateTime>(kUpdated));
    EXPECT_EQ(model(QStringLiteral("Left")).toUpdateCompanion().description.value(), QStringLiteral("Left"));
}

TEST(NodeModelTest, RecordsRoundTripThroughTheNodesTable) {
    db::Database database{[] {
        db::Database::Options options;
        options.path = QStringLiteral(":memory:");
        options.migrationServices = [] { return db::MigrationServices(); };
        return options;
    }()};
    database.insert(db::UsersCompanion::insert(ulid('u'), QStringLiteral("Ada"), QStringLiteral("ada"),
                                               QStringLiteral("ada@example.org"), kCreated, kCreated));
    database.insert(db::ProjectsCompanion::insert(ulid('p'), QStringLiteral("Plant"), ulid('u'), kCreated, kCreated));

    database.insert(model(std::nullopt).toInsertCompanion());
    const db::Node stored = database.selectSingle(database.nodes(), db::Where::eq("id", ulid('n')));
    EXPECT_EQ(stored.description, QStringLiteral(""));
    EXPECT_EQ(NodeModel::fromRow(stored), model(QStringLiteral("")));

    const NodeModel changed(ulid('n'), QStringLiteral("Spare pump"), ulid('u'), ulid('p'), QStringLiteral("part"),
                            QStringLiteral("Right"), kUpdated, kUpdated.add(std::chrono::seconds(60)));
    EXPECT_EQ(database.update(changed.toUpdateCompanion(), db::Where::eq("id", ulid('n'))), 1);
    const NodeModel reread =
        NodeModel::fromRow(database.selectSingle(database.nodes(), db::Where::eq("id", ulid('n'))));
    EXPECT_EQ(reread.name(), QStringLiteral("Spare pump"));
    EXPECT_EQ(reread.type(), QStringLiteral("part"));
    EXPECT_EQ(reread.description(), QStringLiteral("Right"));
    EXPECT_EQ(reread.createdAt(), kCreated); // the update left it alone
    EXPECT_EQ(reread.updatedAt(), kUpdated.add(std::chrono::seconds(60)));
}

} // namespace
} // namespace tovrin
