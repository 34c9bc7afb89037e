/*
 * Checks when the listener widget reports the owner: at once if one is loaded already, otherwise
 * on the first load, and never a second time. Every call is collected in a vector of the fixture,
 * so the tests count calls and can compare the users passed.
 */
#include "features/user/presentation/widgets/user_ready_listener.h"
#include "features/user/user_test_stack.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

class UserReadyListenerTest : public ::testing::Test {
protected:
    test::UserStack stack;
    std::vector<User> calls;

    std::unique_ptr<UserReadyListener> makeListener() {
        // The label is handed over as a raw pointer and becomes a child of the listener, so Qt
        // deletes it with its parent.
        return std::make_unique<UserReadyListener>(stack.cubit, new QLabel(QStringLiteral("templates")),
                                                   [this](const User& user) { calls.push_back(user); });
    }
};

TEST_F(UserReadyListenerTest, InsertedAfterTheOwnerIsLoadedItCallsBackAtOnce) {
    test::await(stack.cubit->getOrCreateUser());

    const auto listener = makeListener();

    // The event loop is not run before this check: the call is made during construction.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], *stack.cubit->state().user());
    auto* label = qobject_cast<QLabel*>(listener->child());
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->parent(), listener.get());
    EXPECT_EQ(label->text(), QStringLiteral("templates"));
}

TEST_F(UserReadyListenerTest, InsertedBeforeItCallsBackOnTheFirstLoadOnly) {
    const auto listener = makeListener();
    EXPECT_TRUE(calls.empty());

    test::await(stack.cubit->getOrCreateUser());
    test::drainEventLoop();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].userId(), *stack.cubit->loadedUserId());

    // A later load, even of another owner, is not reported again.
    stack.preferences->remove(QStringLiteral("auth.owner_user_id"));
    // Both the stored id and the rows have to go to get another owner. With the id kept, the owner
    // would be recreated under it; with the row kept, the same user would be chosen again as the
    // oldest.
    stack.database->customStatement(QStringLiteral("DELETE FROM users"));
    test::await(stack.cubit->getOrCreateUser());
    test::drainEventLoop();
    EXPECT_NE(stack.cubit->state().user()->userId(), calls[0].userId());
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(UserReadyListenerTest, ARemovedListenerHearsNothing) {
    // The listener is destroyed before the load starts, so a subscription that outlived it would
    // show up as a call.
    makeListener().reset();
    test::await(stack.cubit->getOrCreateUser());
    test::drainEventLoop();
    EXPECT_TRUE(calls.empty());
}

} // namespace
} // namespace tovrin
