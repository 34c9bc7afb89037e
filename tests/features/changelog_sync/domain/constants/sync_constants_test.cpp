/*
 * Pins the object types tied to a schema version: no list for versions 0 and 1, and one ordered
 * list for versions 2, 3 and 7.
 */
#include "features/changelog_sync/domain/constants/sync_constants.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(SyncConstantsTest, ObjectTypesPerSchemaVersion) {
    EXPECT_FALSE(SyncConstants::objectTypesForVersion(0));
    EXPECT_FALSE(SyncConstants::objectTypesForVersion(1));
    const std::optional<QStringList> two = SyncConstants::objectTypesForVersion(2);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->size(), 14);
    EXPECT_EQ(two->first(), QStringLiteral("nodes"));
    // Checked besides both ends, so that some reorderings inside the list are noticed too.
    EXPECT_EQ(two->at(9), QStringLiteral("media_data_image"));
    EXPECT_EQ(two->last(), QStringLiteral("event_attachment"));
    EXPECT_EQ(SyncConstants::objectTypesForVersion(3), two);
    EXPECT_EQ(SyncConstants::objectTypesForVersion(7), two);
}

} // namespace
} // namespace tovrin
