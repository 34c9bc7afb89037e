/*
 * Registers the user module in a service locator of its own and checks what comes out: which
 * services are shared, which are made anew, and whether the registered cubit can really create an
 * owner. The objects the module depends on come from a test stack, so the tests can look into the
 * same database and preferences that the registered services use.
 */
#include "core/infrastructure/app/service_locator.h"
#include "features/user/data/factories/user_datasource_factory.h"
#include "features/user/user_di.h"
#include "features/user/user_test_stack.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// A registry of its own, holding what the module takes from the chain before it.
struct Registry {
    // Declared before the locator and therefore built first, so its objects exist when the
    // constructor registers them.
    test::UserStack stack;
    ServiceLocator locator;

    Registry() {
        locator.registerSingleton<db::Database>(stack.database);
        locator.registerSingleton<IdGenerator>(std::make_shared<test::SequentialIdGenerator>(QStringLiteral("01hnew")));
        locator.registerSingleton<Clock>(stack.clock);
        locator.registerSingleton<WallClock>(stack.wall);
        locator.registerSingleton<PreferenceStore>(stack.preferences);
        locator.registerSingleton<DeviceIdentityService>(stack.device);
        // This provider asks the stack's own cubit for the user, not the one the locator creates.
        // Creating the first owner needs no change record, so the unloaded cubit does not get in
        // the way.
        locator.registerSingleton<ChangelogContextProvider>(stack.contextProvider);
        locator.registerSingleton<RecordInsertChangelog>(std::make_shared<RecordInsertChangelog>(stack.changelogs));
        locator.registerSingleton<RecordUpdateChangelog>(std::make_shared<RecordUpdateChangelog>(stack.changelogs));
        UserDI::registerServices(locator);
    }
};

TEST(UserDITest, SingletonsStayFactoriesAreNew) {
    Registry registry;
    ServiceLocator& sl = registry.locator;

    EXPECT_EQ(sl.get<UserCubit>(), sl.get<UserCubit>());
    EXPECT_EQ(sl.get<UserRepository>(), sl.get<UserRepository>());
    EXPECT_EQ(sl.get<UserDatasource>(), sl.get<UserDatasource>());
    EXPECT_EQ(sl.get<OwnerUserIdStorage>(), sl.get<OwnerUserIdStorage>());
    // Both results live until the comparison ends, so two separate objects cannot share an address
    // by reuse of memory.
    EXPECT_NE(sl.get<GetOrCreateUser>(), sl.get<GetOrCreateUser>());
    EXPECT_NE(sl.get<UserDatasourceFactory>(), sl.get<UserDatasourceFactory>());
    EXPECT_NE(sl.get<UserOperationsFactory>(), sl.get<UserOperationsFactory>());
    EXPECT_NE(sl.get<UserChangelogRecorderFactory>(), sl.get<UserChangelogRecorderFactory>());
    EXPECT_EQ(sl.get<UserCubit>()->state(), UserState::initial());
}

TEST(UserDITest, TheRegisteredHolderCreatesTheOwner) {
    Registry registry;
    test::LogCapture capture;
    const auto cubit = registry.locator.get<UserCubit>();

    test::await(cubit->getOrCreateUser());

    ASSERT_TRUE(cubit->state().isLoaded());
    // The storage is fetched from the locator after the load and must see the id the cubit wrote.
    EXPECT_EQ(registry.locator.get<OwnerUserIdStorage>()->getOwnerUserId(), cubit->loadedUserId());
    // The row is read through the stack, which proves that the module works on the registered
    // database, and its name comes from the registered device service.
    EXPECT_EQ(registry.stack.userRow(*cubit->loadedUserId())->name, QStringLiteral("Workbench-7"));
    EXPECT_EQ(capture.withMessage(QStringLiteral("Getting or creating user")).front().tag, QStringLiteral("UserCubit"));
}

} // namespace
} // namespace tovrin
