/*
 * Checks the value behaviour of the user state: equality, type names and printed texts. Equality
 * has to look at both the kind of state and its content, since tests and listeners compare whole
 * states. No stack is loaded here; the states are built by hand from one constant user.
 */
#include "features/user/user_test_stack.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Both times are midnight UTC, so the printed text is fixed and does not depend on the machine's
// time zone.
const User kAda(QStringLiteral("01huseraaaaaaaaaaaaaaaaaaa"), QStringLiteral("Ada"), QStringLiteral("default"),
                QStringLiteral("owner@device.local"), DateTime::utc(2026, 3, 5), DateTime::utc(2026, 3, 5));

TEST(UserStateTest, StatesCompareByKindAndTheirContent) {
    EXPECT_EQ(UserState::initial(), UserState::initial());
    EXPECT_EQ(UserState::loading(), UserState::loading());
    EXPECT_NE(UserState::initial(), UserState::loading());
    EXPECT_EQ(UserState::loaded(kAda), UserState::loaded(kAda));
    // Differs from the constant user in the name alone, so equality by user id would wrongly treat
    // the two as the same.
    const User renamed(kAda.userId(), QStringLiteral("Bea"), kAda.nickname(), kAda.email(), kAda.createdAt(),
                       kAda.updatedAt());
    EXPECT_NE(UserState::loaded(kAda), UserState::loaded(renamed));
    EXPECT_EQ(UserState::error(QStringLiteral("x")), UserState::error(QStringLiteral("x")));
    EXPECT_NE(UserState::error(QStringLiteral("x")), UserState::error(QStringLiteral("y")));
    // An error with no text has nothing to tell it from the initial state but its kind.
    EXPECT_NE(UserState::error(QString()), UserState::initial());
}

TEST(UserStateTest, NamesAndTextsSayWhichStateItIs) {
    EXPECT_EQ(UserState::initial().typeName(), QStringLiteral("UserInitial"));
    EXPECT_EQ(UserState::loading().toString(), QStringLiteral("UserLoading()"));
    EXPECT_EQ(UserState::error(QStringLiteral("boom")).toString(), QStringLiteral("UserError(message: boom)"));
    EXPECT_EQ(UserState::loaded(kAda).typeName(), QStringLiteral("UserLoaded"));
    EXPECT_EQ(UserState::loaded(kAda).toString(),
              QStringLiteral("UserLoaded(user: User(userId: 01huseraaaaaaaaaaaaaaaaaaa, name: Ada, nickname: default, "
                             "email: owner@device.local, createdAt: 2026-03-05T00:00:00.000Z, updatedAt: "
                             "2026-03-05T00:00:00.000Z))"));
    // The free function must give the same type name as the state itself.
    EXPECT_EQ(describeState(UserState::error(QStringLiteral("boom"))).typeName, QStringLiteral("UserError"));
}

} // namespace
} // namespace tovrin
