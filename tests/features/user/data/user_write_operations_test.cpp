/*
 * Exercises creating and renaming users once an owner is loaded, and compares the user rows with
 * the change records written beside them. The fixture first brings the stack into the state that
 * recording needs: a user in the cubit and an open project. Creating the owner and inserting the
 * project add no change records, so the records read afterwards come from the operation under test
 * alone.
 */
#include "core/util/json.h"
#include "features/user/user_test_stack.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using test::userId;

class UserWriteOperationsTest : public ::testing::Test {
protected:
    test::UserStack stack;

    // An owner loaded in the holder and a project open, so change records can be made.
    QString loadOwnerWithProject() {
        // The owner must be loaded before anything else here, because the loaded id is
        // dereferenced on the next line and then owns the project row.
        test::await(stack.cubit->getOrCreateUser());
        const QString owner = *stack.cubit->loadedUserId();
        stack.database->insert(db::ProjectsCompanion::insert(test::projectId('p'), QStringLiteral("Plant"), owner,
                                                             DateTime::utc(2024), DateTime::utc(2024)));
        stack.openProject = test::projectId('p');
        return owner;
    }
};

TEST_F(UserWriteOperationsTest, ALaterUserIsRecordedFieldByFieldInOneTransaction) {
    const QString owner = loadOwnerWithProject();
    test::LogCapture capture;
    const UserModel guest(userId('g'), QStringLiteral("Guest"), QStringLiteral("g"), QStringLiteral("g@example.org"),
                          DateTime::utc(2025, 2, 3, 4, 5, 6), DateTime::utc(2025, 2, 3, 4, 5, 6));

    // The owner already exists, so this takes the recorded path and logs isFirstUser as false.
    stack.operations.writes->createUser(guest);

    const std::vector<db::Changelog> records = stack.changeRecords();
    QStringList fields;
    for (const db::Changelog& record : records) {
        fields << record.fieldName;
        EXPECT_EQ(record.objectType, QStringLiteral("users"));
        EXPECT_EQ(record.objectId, userId('g'));
        // The record names the loaded owner as the one who acted, while the object id is that of
        // the new guest.
        EXPECT_EQ(record.userId, owner);
        EXPECT_EQ(record.actionType, QStringLiteral("add"));
    }
    EXPECT_EQ(fields,
              (QStringList{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("nickname"),
                           QStringLiteral("email"), QStringLiteral("created_at"), QStringLiteral("updated_at")}));
    // Index 4 is created_at in the column order checked just above; the text has milliseconds even
    // when they are zero.
    EXPECT_EQ(records[4].afterValue, QStringLiteral("2025-02-03T04:05:06.000Z"));
    const QList<LogEntry> created = capture.withMessage(QStringLiteral("User created"));
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(*created.front().data, (Json{{"userId", userId('g')}, {"userName", "Guest"}, {"isFirstUser", false}}));
}

TEST_F(UserWriteOperationsTest, AFailedRecordRollsTheNewUserBack) {
    loadOwnerWithProject();
    // The owner stays loaded, so the missing project alone makes the recording fail, and the
    // exception must undo the insert of the guest too.
    stack.openProject.reset();
    const UserModel guest(userId('g'), QStringLiteral("Guest"), QStringLiteral("g"), QStringLiteral("g@example.org"),
                          DateTime::utc(2025), DateTime::utc(2025));

    EXPECT_ANY_THROW(stack.operations.writes->createUser(guest));
    EXPECT_FALSE(stack.userRow(userId('g')).has_value());
}

TEST_F(UserWriteOperationsTest, ARenameWithALoadedOwnerMakesOneRecordForTheName) {
    const QString owner = loadOwnerWithProject();
    // Moves the time on after the owner was created, so the row's update time can only match if
    // the rename sets it.
    stack.wall->set(DateTime::utc(2026, 4, 1, 12));
    test::LogCapture capture;

    stack.operations.writes->updateUserName(owner, QStringLiteral("Lathe bay"));

    const db::User row = *stack.userRow(owner);
    EXPECT_EQ(row.name, QStringLiteral("Lathe bay"));
    EXPECT_EQ(row.updatedAt.secondsSinceEpoch(), DateTime::utc(2026, 4, 1, 12).secondsSinceEpoch());
    const std::vector<db::Changelog> records = stack.changeRecords();
    // The rename changes the update time as well, yet only the name gets a record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].fieldName, QStringLiteral("name"));
    // The record holds no previous value even though the owner had a name before.
    EXPECT_EQ(records[0].beforeValue, std::nullopt);
    EXPECT_EQ(records[0].afterValue, QStringLiteral("Lathe bay"));
    EXPECT_TRUE(capture.withMessage(QStringLiteral("Changelog recording failed for user name update")).isEmpty());
    EXPECT_EQ(capture.withMessage(QStringLiteral("Updating user name")).size(), 1);
}

} // namespace
} // namespace tovrin
