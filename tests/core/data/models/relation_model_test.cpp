/*
 * Checks how a relation moves between its database row, its domain entity and the companion used
 * for inserts. The tests fill each shape from the same set of ids, one letter per role, and
 * compare the result with a shared helper's value, so mixing up source and target or user and
 * project makes the comparison fail.
 */
#include "core/data/models/relation_model.h"
#include "support/qstring_printers.h"
#include "support/test_ids.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using test::ulid;

const DateTime kRelationCreated = DateTime::local(2024, 3, 5, 14, 7, 9);
const DateTime kRelationUpdated = DateTime::local(2024, 3, 6, 8, 30, 0);

// Argument order matters here: source and target come before user and project, while the insert
// companion further down takes user and project first. All are ids made by the same helper, so the
// roles have to be checked by position.
RelationModel relationModel(std::optional<QString> description) {
    return RelationModel(ulid('r'), ulid('a'), ulid('b'), ulid('u'), ulid('p'), std::move(description),
                         kRelationCreated, kRelationUpdated);
}

TEST(RelationModelTest, ReadsARowWithSourceAndTargetAsTheyAre) {
    db::Relation row;
    row.id = ulid('r');
    row.userId = ulid('u');
    row.projectId = ulid('p');
    row.sourceId = ulid('a');
    row.targetId = ulid('b');
    row.description = std::nullopt;
    row.createdAt = kRelationCreated;
    row.updatedAt = kRelationUpdated;
    EXPECT_EQ(RelationModel::fromRow(row), relationModel(std::nullopt));
    row.description = QStringLiteral("bolted");
    EXPECT_EQ(RelationModel::fromRow(row), relationModel(QStringLiteral("bolted")));
}

TEST(RelationModelTest, ParentIsTheSourceAndChildTheTarget) {
    const Relation relation(ulid('r'), ulid('a'), ulid('b'), ulid('u'), ulid('p'), QStringLiteral("bolted"),
                            kRelationCreated, kRelationUpdated);
    const RelationModel fromEntity = RelationModel::fromEntity(relation);
    EXPECT_EQ(fromEntity.sourceId(), ulid('a'));
    EXPECT_EQ(fromEntity.targetId(), ulid('b'));
    EXPECT_EQ(fromEntity, relationModel(QStringLiteral("bolted")));
    EXPECT_EQ(fromEntity.toEntity(), relation);
    EXPECT_EQ(relationModel(std::nullopt).toEntity().description(), std::nullopt);
}

TEST(RelationModelTest, InsertRecordWritesAnAbsentDescriptionAsNull) {
    const db::RelationsCompanion record = relationModel(std::nullopt).toInsertCompanion();
    // The expected companion names the description explicitly as an empty optional, because
    // leaving the field out would mean something else.
    EXPECT_EQ(record,
              db::RelationsCompanion::insert(ulid('r'), ulid('u'), ulid('p'), ulid('a'), ulid('b'), kRelationCreated,
                                             kRelationUpdated, {.description = std::optional<QString>()}));
    // Two levels are told apart: present() says that the column takes part in the insert, and the
    // inner optional holding nothing says that null is written. The rowid is not present at all.
    ASSERT_TRUE(record.description.present());
    EXPECT_EQ(record.description.value(), std::nullopt);
    EXPECT_FALSE(record.rowid.present());

    const db::RelationsCompanion described = relationModel(QStringLiteral("")).toInsertCompanion();
    EXPECT_EQ(described.description.value(), QStringLiteral(""));
}

} // namespace
} // namespace tovrin
