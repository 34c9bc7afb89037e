#include "core/data/models/relation_model.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

QString ulid(char c) {
    return QString(26, QLatin1Char(c));
}

const DateTime kCreated = DateTime::local(2024, 3, 5, 14, 7, 9);
const DateTime kUpdated = DateTime::local(2024, 3, 6, 8, 30, 0);

RelationModel model(std::optional<QString> description) {
    return RelationModel(ulid('r'), ulid('a'), ulid('b'), ulid('u'), ulid('p'), std::move(description), kCreated,
                         kUpdated);
}

TEST(RelationModelTest, ReadsARowWithSourceAndTargetAsTheyAre) {
    db::Relation row;
    row.id = ulid('r');
    row.userId = ulid('u');
    row.projectId = ulid('p');
    row.sourceId = ulid('a');
    row.targetId = ulid('b');
    row.description = std::nullopt;
    row.createdAt = kCreated;
    row.updatedAt = kUpdated;
    EXPECT_EQ(RelationModel::fromRow(row), model(std::nullopt));
    row.description = QStringLiteral("bolted");
    EXPECT_EQ(RelationModel::fromRow(row), model(QStringLiteral("bolted")));
}

TEST(RelationModelTest, ParentIsTheSourceAndChildTheTarget) {
    const Relation relation(ulid('r'), ulid('a'), ulid('b'), ulid('u'), ulid('p'), QStringLiteral("bolted"), kCreated,
                            kUpdated);
    const RelationModel fromEntity = RelationModel::fromEntity(relation);
    EXPECT_EQ(fromEntity.sourceId(), ulid('a'));
    EXPECT_EQ(fromEntity.targetId(), ulid('b'));
    EXPECT_EQ(fromEntity, model(QStringLiteral("bolted")));
    EXPECT_EQ(fromEntity.toEntity(), relation);
    EXPECT_EQ(model(std::nullopt).toEntity().description(), std::nullopt);
}

TEST(RelationModelTest, InsertRecordWritesAnAbsentDescriptionAsNull) {
    const db::RelationsCompanion record = model(std::nullopt).toInsertCompanion();
    EXPECT_EQ(record, db::RelationsCompanion::insert(ulid('r'), ulid('u'), ulid('p'), ulid('a'), ulid('b'), kCreated,
                                                     kUpdated, {.description = std::optional<QString>()}));
    ASSERT_TRUE(record.description.present());
    EXPECT_EQ(record.description.value(), std::nullopt);
    EXPECT_FALSE(record.rowid.present());

    const db::RelationsCompanion described = model(QStringLiteral("")).toInsertCompanion();
    EXPECT_EQ(described.description.value(), QStringLiteral(""));
}

} // namespace
} // namespace tovrin
