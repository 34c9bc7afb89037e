/*
 * Checks the template module's registrations in a service locator. Each test builds its own
 * registry on a fresh stack with its own database, lets the module register itself there, and
 * resolves services by type. One test compares the pointers of repeated lookups; the other creates
 * templates through the resolved cubit and reads their ids back through the resolved cache, which
 * works only if both reach the same database.
 */
#include "core/infrastructure/app/service_locator.h"
#include "core/shared/app_context/user_project_ids_cache.h"
#include "features/template/presentation/state/create_template_cubit.h"
#include "features/template/presentation/state/template_cubit.h"
#include "features/template/template_di.h"
#include "features/template/template_test_stack.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// A registry of its own, holding what the module takes from the chain before it.
struct Registry {
    // Declared before the locator and so destroyed after it: the services the locator holds are
    // released while the stack's database still exists.
    test::TemplateStack stack;
    ServiceLocator locator;

    Registry() {
        locator.registerSingleton<db::Database>(stack.database);
        locator.registerSingleton<IdGenerator>(stack.ids);
        locator.registerSingleton<Clock>(stack.clock);
        locator.registerSingleton<ChangelogContextProvider>(stack.contextProvider);
        // The three recorders are new objects, but they write through the stack's changelog
        // repository, so their records land in the same database.
        locator.registerSingleton<RecordInsertChangelog>(std::make_shared<RecordInsertChangelog>(stack.changelogs));
        locator.registerSingleton<RecordUpdateChangelog>(std::make_shared<RecordUpdateChangelog>(stack.changelogs));
        locator.registerSingleton<RecordDeleteChangelog>(std::make_shared<RecordDeleteChangelog>(stack.changelogs));
        locator.registerSingleton<ProjectAnnouncementService>(stack.discovery);
        locator.registerSingleton<ChangelogAnnouncementRefreshService>(stack.refresh);
        // Comes last, so whatever the module may look up while registering is already there.
        TemplateDI::registerServices(locator);
    }
};

TEST(TemplateDITest, SingletonsStayFactoriesAreNew) {
    Registry registry;
    ServiceLocator& sl = registry.locator;

    EXPECT_EQ(sl.get<TemplateCubit>(), sl.get<TemplateCubit>());
    EXPECT_EQ(sl.get<CreateTemplateCubit>(), sl.get<CreateTemplateCubit>());
    EXPECT_EQ(sl.get<TemplateRepository>(), sl.get<TemplateRepository>());
    EXPECT_EQ(sl.get<TemplateDatasource>(), sl.get<TemplateDatasource>());
    EXPECT_EQ(sl.get<UserProjectIdsCache>(), sl.get<UserProjectIdsCache>());
    EXPECT_EQ(sl.get<CreateTemplate>(), sl.get<CreateTemplate>());
    EXPECT_EQ(sl.get<RenameTemplate>(), sl.get<RenameTemplate>());
    // Factories must come back as a different object on each lookup, unlike the services above.
    EXPECT_NE(sl.get<TemplateDatasourceFactory>(), sl.get<TemplateDatasourceFactory>());
    EXPECT_NE(sl.get<TemplateOperationsFactory>(), sl.get<TemplateOperationsFactory>());
    EXPECT_NE(sl.get<TemplateChangelogRecorderFactory>(), sl.get<TemplateChangelogRecorderFactory>());
    // Resolving alone must start no work: the shared cubits are still in their initial state after
    // all the lookups above.
    EXPECT_EQ(sl.get<TemplateCubit>()->state(), TemplateState(TemplateInitial{}));
    EXPECT_EQ(sl.get<CreateTemplateCubit>()->state(), CreateTemplateState(CreateTemplateInitial{}));
}

TEST(TemplateDITest, TheProjectIdsCacheReadsTheTemplatesThroughTheRepository) {
    Registry registry;
    test::await(
        registry.locator.get<CreateTemplateCubit>()->createTemplate(registry.stack.owner, QStringLiteral("Pump")));

    const QStringList ids = test::await(registry.locator.get<UserProjectIdsCache>()->getOrFetch(registry.stack.owner));

    // Has to be an ASSERT, since front() on an empty list is undefined.
    ASSERT_EQ(ids.size(), 1);
    // The expected id is read straight from the projects table, bypassing the cache and the
    // repository.
    EXPECT_EQ(ids.front(), registry.stack.projects().front().id);

    // A template created later shows up once the database has reported the change of its projects.
    test::await(
        registry.locator.get<CreateTemplateCubit>()->createTemplate(registry.stack.owner, QStringLiteral("Valve")));
    // Lets the pending change notification be delivered; without it the cache could still answer
    // with the single id it fetched before.
    test::drainEventLoop();
    EXPECT_EQ(test::await(registry.locator.get<UserProjectIdsCache>()->getOrFetch(registry.stack.owner)).size(), 2);
}

} // namespace
} // namespace tovrin
