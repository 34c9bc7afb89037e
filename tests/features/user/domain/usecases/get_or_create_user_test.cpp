/*
 * Runs the start of the application from the cubit down to the database and the preferences, and
 * checks which user ends up as owner. The outcome depends on two things each test prepares: the
 * rows in the users table and the owner id in the preferences. A stored id with a row is used as
 * it is, a stored id without its row leads to recovery or re-creation, and no id leads to the
 * oldest or a new user. The log capture is created before the load, since its entries show which
 * path was taken.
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

class GetOrCreateUserTest : public ::testing::Test {
protected:
    test::UserStack stack;

    // Waits for the whole load to finish before it reads the state, so the tests see the final
    // state and not the loading one.
    UserState load() {
        test::await(stack.cubit->getOrCreateUser());
        return stack.cubit->state();
    }

    // Returns the data only if the message was logged exactly once and has data; otherwise a
    // default Json comes back, which differs from the objects the tests expect. A missing or
    // doubled message therefore fails the comparison without a check of its own.
    static Json dataOf(const test::LogCapture& capture, const QString& message) {
        const QList<LogEntry> entries = capture.withMessage(message);
        return entries.size() == 1 && entries.front().data ? *entries.front().data : Json();
    }
};

TEST_F(GetOrCreateUserTest, AnEmptyDatabaseGetsAnOwnerNamedAfterTheDeviceWithoutAChangeRecord) {
    test::LogCapture capture;
    // With a project open, the absence of a change record below cannot be put down to a missing
    // project.
    stack.openProject = test::projectId('p');

    const UserState state = load();

    ASSERT_TRUE(state.isLoaded()) << state.toString().toStdString();
    const User& owner = *state.user();
    EXPECT_EQ(owner.name(), QStringLiteral("Workbench-7"));
    EXPECT_EQ(owner.nickname(), QStringLiteral("default"));
    EXPECT_EQ(owner.email(), QStringLiteral("owner@device.local"));
    EXPECT_EQ(owner.createdAt(), owner.updatedAt());
    // The fake time does not move between the creation and this read, so the two can be compared
    // exactly.
    EXPECT_EQ(owner.createdAt(), stack.wall->now().toUtc());
    ASSERT_TRUE(stack.userRow(owner.userId()).has_value());
    EXPECT_EQ(stack.userRow(owner.userId())->name, QStringLiteral("Workbench-7"));
    EXPECT_TRUE(stack.changeRecords().empty());
    EXPECT_EQ(stack.storedOwnerId(), owner.userId());

    const QList<LogEntry> created = capture.withMessage(QStringLiteral("First user created (no changelog)"));
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(created.front().category, LogCategory::database);
    EXPECT_EQ(created.front().level, LogLevel::info);
    EXPECT_EQ(*created.front().data,
              (Json{{"userId", owner.userId()}, {"userName", "Workbench-7"}, {"isFirstUser", true}}));
    const QList<LogEntry> persisted = capture.withMessage(QStringLiteral("Owner user id persisted"));
    ASSERT_EQ(persisted.size(), 1);
    EXPECT_EQ(persisted.front().tag, QStringLiteral("OwnerUserIdStorage"));
    EXPECT_EQ(*persisted.front().data, (Json{{"userId", owner.userId()}}));

    // The id is stored only after the row exists.
    const QStringList messages = capture.messages();
    // indexOf gives -1 for an absent message, which would pass this comparison for the first one;
    // the size checks above have already proven that both were logged.
    EXPECT_LT(messages.indexOf(QStringLiteral("First user created (no changelog)")),
              messages.indexOf(QStringLiteral("Owner user id persisted")));
    EXPECT_EQ(messages.first(), QStringLiteral("Getting or creating user"));
    EXPECT_TRUE(messages.contains(QStringLiteral("Creating user: ") + owner.userId()));
}

// The database file was lost or emptied while the preferences stayed: the owner comes back with the id
// its projects, records and peers know, not as a new user.
TEST_F(GetOrCreateUserTest, AnEmptyDatabaseUnderAStoredOwnerIdKeepsThatId) {
    const QString stored = userId('k');
    // Only the preference is written and the users table stays empty, so the id can come from
    // nowhere else. The generated ids begin differently, with 01hnew.
    stack.preferences->setString(QStringLiteral("auth.owner_user_id"), stored);
    test::LogCapture capture;

    const UserState state = load();

    ASSERT_TRUE(state.isLoaded()) << state.toString().toStdString();
    EXPECT_EQ(state.user()->userId(), stored);
    EXPECT_TRUE(stack.userRow(stored).has_value());
    EXPECT_EQ(stack.storedOwnerId(), stored);
    EXPECT_EQ(dataOf(capture, QStringLiteral("No users in the database — recreating the owner with the stored id")),
              (Json{{"storedOwnerId", stored}}));
}

TEST_F(GetOrCreateUserTest, ACreationFailureStoresNoOwnerId) {
    test::LogCapture capture;
    // The failure comes from the insert itself, after the id has been chosen. It shows that the id
    // is not stored ahead of the row, which would leave the preferences pointing at a user that
    // does not exist.
    stack.device->deviceName = QString(); // refused by the name column

    const UserState state = load();

    // The state carries a general text and not the cause of the refusal.
    EXPECT_EQ(state, UserState::error(QStringLiteral("Unexpected error occurred")));
    EXPECT_EQ(stack.storedOwnerId(), std::nullopt);
    EXPECT_TRUE(stack.database->select(stack.database->users()).empty());
}

TEST_F(GetOrCreateUserTest, AStoredOwnerStillNamedDefaultUserIsRenamedAndReturnedRenamed) {
    // This exact name is the placeholder that the load replaces with the device's name.
    stack.insertUser('a', QStringLiteral("Default User"), 0);
    stack.preferences->setString(QStringLiteral("auth.owner_user_id"), userId('a'));
    stack.openProject = test::projectId('p'); // only the missing owner keeps the record from being made
    test::LogCapture capture;

    const UserState state = load();

    ASSERT_TRUE(state.isLoaded());
    // The loaded owner is the renamed row, not the row as it was read before the rename.
    EXPECT_EQ(state.user()->name(), QStringLiteral("Workbench-7"));
    const db::User row = *stack.userRow(userId('a'));
    EXPECT_EQ(row.name, QStringLiteral("Workbench-7"));
    // The times are compared in whole seconds, so a difference below one second between the entity
    // and the row is accepted.
    EXPECT_EQ(state.user()->updatedAt().secondsSinceEpoch(), row.updatedAt.secondsSinceEpoch());
    EXPECT_EQ(row.updatedAt.secondsSinceEpoch(), stack.wall->now().secondsSinceEpoch());
    // The rename leaves the other columns alone; nick is what the helper inserted.
    EXPECT_EQ(row.nickname, QStringLiteral("nick"));
    EXPECT_TRUE(stack.changeRecords().empty());

    // The cubit is still loading while the rename runs, so the change record has no user to name.
    // That failure is logged and swallowed, and the new name stays in the row.
    EXPECT_EQ(dataOf(capture, QStringLiteral("Changelog recording failed for user name update")),
              (Json{{"userId", userId('a')}, {"error", "User not loaded - cannot record changelog"}}));
    EXPECT_EQ(dataOf(capture, QStringLiteral("Migrated owner name from placeholder to device name")),
              (Json{{"userId", userId('a')}, {"newName", "Workbench-7"}}));
    // The preferences already hold this id, so the load has no new id to report.
    EXPECT_TRUE(capture.withMessage(QStringLiteral("Owner user id persisted")).isEmpty());
    EXPECT_EQ(stack.storedOwnerId(), userId('a'));
}

// The migration is a side step of the load: whatever goes wrong in it, the stored owner must still
// be loaded under the old name. An empty device name or one equal to the placeholder is skipped
// silently, while a refused write or an exception from the device service gives one warning and no
// success message.
TEST_F(GetOrCreateUserTest, ThePlaceholderMigrationNeverFailsTheStart) {
    struct Case {
        const char* name;
        QString deviceName;
        bool throws;
        std::optional<QString> warning; // the error text of the warning, none for silence
        QString rowName;
    };
    const std::vector<Case> cases{
        {"empty device name", QString(), false, std::nullopt, QStringLiteral("Default User")},
        {"device named like the placeholder", QStringLiteral("Default User"), false, std::nullopt,
         QStringLiteral("Default User")},
        {"name refused by the column", QString(101, QLatin1Char('n')), false,
         QStringLiteral("Unexpected error occurred"), QStringLiteral("Default User")},
        {"device name unreadable", QString(), true, QStringLiteral("hostname lookup failed"),
         QStringLiteral("Default User")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own stack, as a loaded cubit or a row from the previous case would
        // change the outcome.
        test::UserStack local;
        local.insertUser('a', QStringLiteral("Default User"), 0);
        local.preferences->setString(QStringLiteral("auth.owner_user_id"), userId('a'));
        local.device->deviceName = c.deviceName;
        local.device->throwOnName = c.throws;
        test::LogCapture capture;

        test::await(local.cubit->getOrCreateUser());

        // A failed migration must not turn the load into an error state.
        ASSERT_TRUE(local.cubit->state().isLoaded());
        EXPECT_EQ(local.cubit->state().user()->userId(), userId('a'));
        EXPECT_EQ(local.userRow(userId('a'))->name, c.rowName);
        const QList<LogEntry> warnings =
            capture.withMessage(QStringLiteral("Failed to migrate owner name (will retry next launch)"));
        if (c.warning) {
            ASSERT_EQ(warnings.size(), 1);
            EXPECT_EQ(warnings.front().level, LogLevel::warning);
            EXPECT_EQ(warnings.front().tag, QStringLiteral("GetOrCreateUser"));
            EXPECT_EQ(*warnings.front().data, (Json{{"error", *c.warning}}));
        } else {
            EXPECT_TRUE(warnings.isEmpty());
        }
        // Holds for the silent cases too: skipping the rename must not be reported as a migration.
        EXPECT_TRUE(
            capture.withMessage(QStringLiteral("Migrated owner name from placeholder to device name")).isEmpty());
    }
}

TEST_F(GetOrCreateUserTest, AStoredOwnerWithAnotherNameIsLeftAlone) {
    stack.insertUser('a', QStringLiteral("Ada"), 0);
    stack.preferences->setString(QStringLiteral("auth.owner_user_id"), userId('a'));
    test::LogCapture capture;

    EXPECT_EQ(load().user()->name(), QStringLiteral("Ada"));
    EXPECT_EQ(stack.userRow(userId('a'))->name, QStringLiteral("Ada"));
    // The name is not the placeholder, so the write operation is not even entered; a rename to the
    // same name would show up here.
    EXPECT_TRUE(capture.withMessage(QStringLiteral("Updating user name")).isEmpty());
}

TEST_F(GetOrCreateUserTest, AMissingStoredOwnerIsReplacedByTheUserWithTheMostProjects) {
    // Project count decides first and age second. User a is the oldest but has none; b and c have
    // two each, and b, created at second 10, precedes c at 20.
    stack.insertUser('a', QStringLiteral("Oldest, no projects"), 0);
    stack.insertUser('b', QStringLiteral("Two projects"), 10);
    stack.insertUser('c', QStringLiteral("Two projects, newer"), 20);
    stack.insertProject('1', 'b');
    stack.insertProject('2', 'b');
    stack.insertProject('3', 'c');
    stack.insertProject('4', 'c');
    // No row is inserted for z, so the stored id points at nothing while other users exist. That
    // is the difference from the empty database, where the stored id is kept.
    const QString gone = userId('z');
    stack.preferences->setString(QStringLiteral("auth.owner_user_id"), gone);
    test::LogCapture capture;

    const UserState state = load();

    ASSERT_TRUE(state.isLoaded());
    EXPECT_EQ(state.user()->userId(), userId('b'));
    EXPECT_EQ(stack.storedOwnerId(), userId('b'));
    const QList<LogEntry> missing =
        capture.withMessage(QStringLiteral("Stored owner row missing \u2014 running legacy recovery"));
    ASSERT_EQ(missing.size(), 1);
    EXPECT_EQ(missing.front().level, LogLevel::warning);
    EXPECT_EQ(*missing.front().data, (Json{{"storedOwnerId", gone}}));
    // Storing b over z is a change of an existing id, so the storage warns and names both.
    EXPECT_EQ(dataOf(capture, QStringLiteral("Owner user id CHANGED \u2014 should only happen during legacy recovery")),
              (Json{{"previous", gone}, {"next", userId('b')}}));
    const QList<LogEntry> restored = capture.withMessage(QStringLiteral("Legacy recovery: owner restored"));
    ASSERT_EQ(restored.size(), 1);
    EXPECT_EQ(restored.front().level, LogLevel::info);
    EXPECT_EQ(*restored.front().data, (Json{{"userId", userId('b')}}));
}

TEST_F(GetOrCreateUserTest, WithoutStoredIdOrProjectsTheOldestUserBecomesOwner) {
    // Insertion order and age disagree: a goes in second but was created at second 5, before b at
    // 50 and c at 90.
    stack.insertUser('b', QStringLiteral("Newer"), 50);
    stack.insertUser('a', QStringLiteral("Older"), 5);
    stack.insertUser('c', QStringLiteral("Newest"), 90);
    test::LogCapture capture;

    const UserState state = load();

    ASSERT_TRUE(state.isLoaded());
    EXPECT_EQ(state.user()->userId(), userId('a'));
    EXPECT_EQ(stack.storedOwnerId(), userId('a'));
    // Nothing was stored before, so this is a first write, logged as persisted and not as a
    // change.
    EXPECT_EQ(dataOf(capture, QStringLiteral("Owner user id persisted")), (Json{{"userId", userId('a')}}));
    // Still three rows: an existing user was adopted and no new one created.
    EXPECT_EQ(stack.database->select(stack.database->users()).size(), 3u);
}

TEST_F(GetOrCreateUserTest, AReadFailureEndsInAnErrorAndStoresNothing) {
    // Without the table the first read of users fails. The load must not take that for an empty
    // database, or it would go on to choose an owner id.
    stack.database->customStatement(QStringLiteral("DROP TABLE users"));
    test::LogCapture capture;

    const UserState state = load();

    EXPECT_EQ(state, UserState::error(QStringLiteral("Unexpected error occurred")));
    EXPECT_EQ(stack.storedOwnerId(), std::nullopt);
    EXPECT_TRUE(capture.withMessage(QStringLiteral("Owner user id persisted")).isEmpty());
}

TEST_F(GetOrCreateUserTest, TheHolderPassesThroughLoadingAndReportsTheOwnerId) {
    EXPECT_EQ(stack.cubit->state(), UserState::initial());
    EXPECT_EQ(stack.cubit->loadedUserId(), std::nullopt);
    std::vector<UserState> seen;
    // The subscription starts while the state is still initial, and that state is not replayed,
    // which is why two states are expected and not three.
    const Subscription subscription = stack.cubit->stream().listen([&](const UserState& s) { seen.push_back(s); });

    test::await(stack.cubit->getOrCreateUser());
    // Gives any state still queued in the event loop the chance to arrive before the count is
    // checked.
    test::drainEventLoop();

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], UserState::loading());
    EXPECT_TRUE(seen[1].isLoaded());
    EXPECT_EQ(stack.cubit->loadedUserId(), seen[1].user()->userId());
}

} // namespace
} // namespace tovrin
