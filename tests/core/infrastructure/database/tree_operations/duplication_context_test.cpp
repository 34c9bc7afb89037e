/*
 * Checks the map from old to new ids that a duplication run carries along: looking up an id adds
 * nothing, registering or requesting one adds it once, and the old ids are listed in order of
 * first entry.
 */
#include "tree_operations_fixture.h"

namespace tovrin::db::tree_test {
namespace {

using DuplicationContextTest = TreeOperationsTest;

TEST_F(DuplicationContextTest, EntersEachOldIdOnceInOrder) {
    DuplicationContext context = newContext();
    EXPECT_EQ(context.userId(), kActingUser);
    EXPECT_EQ(context.getMappedId(QStringLiteral("a")), std::nullopt);

    const QString fresh = context.generateId();
    EXPECT_EQ(fresh.size(), 26);
    EXPECT_TRUE(context.mappedOldIds().isEmpty()); // a generated id is not entered

    context.registerIds({QStringLiteral("b"), QStringLiteral("a")});
    const QString b = *context.getMappedId(QStringLiteral("b"));
    // Only "c" is new here. Replacing the entry for "b" would break references already written
    // with its first new id.
    context.registerIds({QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("b")});
    EXPECT_EQ(context.getMappedId(QStringLiteral("b")), b); // existing entries stay
    const QString d = context.getNewId(QStringLiteral("d"));
    EXPECT_EQ(context.getMappedId(QStringLiteral("d")), d);
    EXPECT_EQ(context.getNewId(QStringLiteral("d")), d);
    EXPECT_EQ(context.mappedOldIds(),
              (QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("d")}));

    QSet<QString> newIds{fresh};
    for (const QString& old : context.mappedOldIds()) {
        newIds.insert(*context.getMappedId(old));
    }
    // Four mapped ids plus the unregistered one: five different values.
    EXPECT_EQ(newIds.size(), 5);
}

} // namespace
} // namespace tovrin::db::tree_test
