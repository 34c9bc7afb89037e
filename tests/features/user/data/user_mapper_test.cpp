/*
 * Checks the two ways a user leaves the model: as an ordered map of column values for change
 * records, and as an entity or insert companion. The map test flattens keys and values into two
 * lists, so that order is compared as well as content.
 */
#include "features/user/data/mappers/user_mapper.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(UserMapperTest, KeysComeInColumnOrderWithTimesAsUtc) {
    // The two times differ in kind on purpose: the first is already UTC, the second is local and
    // carries 811 microseconds beyond the 254 milliseconds.
    const UserModel model(QStringLiteral("01huseraaaaaaaaaaaaaaaaaaa"), QStringLiteral("Ada"), QStringLiteral("ada"),
                          QStringLiteral("ada@example.org"), DateTime::utc(2026, 3, 5, 9, 41, 7, 254),
                          DateTime::local(2026, 3, 5, 9, 41, 7, 254, 811));

    const FieldMap fields = UserMapper().userToMap(model);

    QStringList keys;
    QStringList texts;
    for (const auto& [key, value] : fields) {
        keys << key;
        texts << value.toRecordText().value_or(QStringLiteral("<null>"));
    }
    EXPECT_EQ(keys, (QStringList{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("nickname"),
                                 QStringLiteral("email"), QStringLiteral("created_at"), QStringLiteral("updated_at")}));
    EXPECT_EQ(texts,
              (QStringList{QStringLiteral("01huseraaaaaaaaaaaaaaaaaaa"), QStringLiteral("Ada"), QStringLiteral("ada"),
                           QStringLiteral("ada@example.org"), QStringLiteral("2026-03-05T09:41:07.254Z"),
                           // A local time (as rows are read back) is written as its UTC instant.
                           DateTime::local(2026, 3, 5, 9, 41, 7, 254, 811).toUtc().toIso8601String()}));
    // The expected text above comes from the same conversion, so this line checks the UTC mark
    // independently of it.
    EXPECT_TRUE(texts.last().endsWith(QLatin1Char('Z')));
}

TEST(UserMapperTest, ModelAndEntityConvertFieldByField) {
    const User user(QStringLiteral("01huseraaaaaaaaaaaaaaaaaaa"), QStringLiteral("Ada"), QStringLiteral("ada"),
                    QStringLiteral("ada@example.org"), DateTime::utc(2026, 1, 2), DateTime::utc(2026, 1, 3));
    const UserModel model = UserModel::fromEntity(user);
    EXPECT_EQ(model.toEntity(), user);
    const db::UsersCompanion record = model.toInsertCompanion();
    // One column for each of the six fields, id and both times included.
    EXPECT_EQ(record.toColumns().size(), 6u);
    EXPECT_EQ(record.email.value(), QStringLiteral("ada@example.org"));
}

} // namespace
} // namespace tovrin
