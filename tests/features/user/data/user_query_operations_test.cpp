/*
 * Checks the read side of the user operations against a real in-memory schema: which user is
 * proposed as owner, which counts as first, and what these lookups log. Rows are inserted through
 * the stack's helpers, with ages given in seconds, so the expected winner follows from the numbers
 * and not from insertion order.
 */
#include "core/util/json.h"
#include "features/user/user_test_stack.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using test::userId;

TEST(UserQueryOperationsTest, TheOwnerCandidateOwnsTheMostProjectsTiesGoingToTheOldest) {
    struct Case {
        const char* name;
        std::vector<std::pair<char, char>> projects; // project, owner
        std::optional<QString> expected;
    };
    const std::vector<Case> cases{
        {"no users", {}, std::nullopt},
        {"nobody owns a project", {}, userId('a')},
        {"most projects", {{'1', 'c'}, {'2', 'b'}, {'3', 'c'}}, userId('c')},
        {"tie", {{'1', 'c'}, {'2', 'b'}}, userId('b')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::UserStack local;
        // An absent expectation also means that the users table stays empty, which separates the
        // first case from the second although neither has projects.
        if (c.expected) {
            local.insertUser('c', QStringLiteral("C"), 30);
            local.insertUser('a', QStringLiteral("A"), 10);
            local.insertUser('b', QStringLiteral("B"), 20);
        }
        for (const auto& [project, owner] : c.projects) {
            local.insertProject(project, owner);
        }
        EXPECT_EQ(local.operations.queries->getOwnerCandidateUserId(), c.expected);
    }
}

TEST(UserQueryOperationsTest, TheFirstUserIsTheOldestAndItsLookupIsLogged) {
    test::UserStack stack;
    test::LogCapture capture;
    EXPECT_EQ(stack.operations.queries->getFirstUser(), std::nullopt);
    // The newer user goes in first, so returning the first inserted row would fail.
    stack.insertUser('b', QStringLiteral("B"), 20);
    stack.insertUser('a', QStringLiteral("A"), 10);
    EXPECT_EQ(stack.operations.queries->getFirstUser()->id(), userId('a'));
    EXPECT_EQ(stack.operations.queries->getUserById(userId('b'))->name(), QStringLiteral("B"));
    EXPECT_EQ(stack.operations.queries->getUserById(userId('z')), std::nullopt);

    const QList<LogEntry> none = capture.withMessage(QStringLiteral("No user found"));
    // One entry only, from the call on the empty table: the failed lookup of user z by id does not
    // log this message.
    ASSERT_EQ(none.size(), 1);
    EXPECT_EQ(none.front().category, LogCategory::database);
    EXPECT_EQ(*none.front().data, (Json{{"table", "users"}}));
    const QList<LogEntry> found = capture.withMessage(QStringLiteral("User found"));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(*found.front().data, (Json{{"userId", userId('a')}, {"table", "users"}}));
    const QList<LogEntry> asked = capture.withMessage(QStringLiteral("Getting first user"));
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked.front().tag, QStringLiteral("UserQueryOps"));
}

} // namespace
} // namespace tovrin
