/*
 * Drives the real page table through a router whose registry is filled with in-memory fakes, and
 * checks what opening and closing a project does to shared state. Control runs from the registry's
 * factories, through the page builders made from it, to the page that the navigator shows on top.
 * Counters captured by the factories show when state holders are built, while one app context,
 * held by both the test and the registry, shows which project is current. Closing needs two steps
 * in order: draining the event loop takes the page off the stack, then flushing deletes destroys
 * it.
 */
#include "core/data/feature_flags/feature_flag_service_impl.h"
#include "core/infrastructure/app/service_locator.h"
#include "core/infrastructure/routing/graph_route_data.h"
#include "core/infrastructure/storage/json_preference_store.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/routing/navigation_extensions.h"
#include "core/presentation/widgets/bars/graph_list_app_bar.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/shared/app_context/app_context_cubit.h"
#include "features/graph/presentation/state/graph_list_navigator_cubit.h"
#include "features/graph/presentation/widgets/graph_list_navigator.h"
#include "features/graph/presentation/widgets/navigator_body.h"
#include "features/graph_state/presentation/state/graph_state_test_support.h"
#include "features/template/domain/usecases/create_template.h"
#include "features/template/domain/usecases/delete_template_cascade.h"
#include "features/template/domain/usecases/duplicate_template.h"
#include "features/template/domain/usecases/get_templates_for_user.h"
#include "features/template/domain/usecases/rename_template.h"
#include "features/template/domain/usecases/update_template.h"
#include "features/template/presentation/state/create_template_cubit.h"
#include "features/template/presentation/state/template_cubit.h"
#include "features/template/presentation/widgets/fake_template_repository.h"
#include "shell/routing/app_pages.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The page table opens "/graph/<id>" as the project screen, with new state holders from the registry's
// factories at each opening.
TEST(GraphPageTest, TheGraphRouteShowsTheProjectScreenBuiltFromTheRegistry) {
    AppPageTransitions::setAnimationsEnabled(false);
    test::GraphStack stack;
    // The stored name "Mill" differs from the "Route name" pushed later, so the title check can
    // tell loaded data from the text passed with the route.
    stack.repository->nodes = {test::graphNode(QStringLiteral("main"), NodeType::main, {}, QStringLiteral("Mill"))};
    auto templates = std::make_shared<test::FakeTemplateRepository>();
    auto appContext = std::make_shared<AppContextCubit>();
    // The factories capture these counters by reference, so they are declared before the locator
    // and outlive it.
    int graphCubits = 0;
    int searchCubits = 0;

    ServiceLocator locator;
    // The test keeps its own pointer to this instance, which lets it read the current project that
    // the screen sets.
    locator.registerSingleton<AppContextCubit>(appContext);
    locator.registerFactory<GraphListNavigatorCubit>([] { return std::make_shared<GraphListNavigatorCubit>(); });
    locator.registerFactory<GraphCubit>([&stack, &graphCubits] {
        ++graphCubits;
        return stack.makeGraphCubit();
    });
    locator.registerFactory<CreateNodeCubit>([&stack] { return stack.makeCreateNodeCubit(); });
    locator.registerFactory<SearchCubit>([&stack, &searchCubits] {
        ++searchCubits;
        return stack.makeSearchCubit();
    });
    locator.registerSingleton<UserCubit>(test::makeUserCubit());
    locator.registerSingleton<IdGenerator>(stack.ids);
    locator.registerSingleton<TemplateCubit>(
        std::make_shared<TemplateCubit>(std::make_shared<GetTemplatesForUser>(templates)));
    locator.registerSingleton<CreateTemplateCubit>(std::make_shared<CreateTemplateCubit>(
        std::make_shared<CreateTemplate>(templates, stack.ids, stack.clock),
        std::make_shared<UpdateTemplate>(templates, stack.clock), std::make_shared<DeleteTemplateCascade>(templates),
        std::make_shared<DuplicateTemplate>(templates), std::make_shared<RenameTemplate>(templates, stack.clock)));
    locator.registerSingleton<FeatureFlagService>(
        std::make_shared<FeatureFlagServiceImpl>(std::make_shared<InMemoryPreferenceStore>()));
    locator.registerSingleton<Scheduler>(std::make_shared<test::FakeScheduler>());

    {
        AppRouter::Dependencies dependencies;
        dependencies.pageBuilders = AppPages::screens(locator);
        AppRouter app(std::move(dependencies));
        app.navigator()->resize(800, 600);
        app.start();
        // The second pass tells a factory from a cached holder: at opening 2 both counters must
        // read 2, and a reused holder would leave them at 1.
        for (int opening = 1; opening <= 2; ++opening) {
            SCOPED_TRACE(opening);
            NavigationExtensions::pushGraph(app, test::kGraphProject, QStringLiteral("Route name"));
            auto* screen = qobject_cast<GraphListNavigator*>(app.navigator()->topPage());
            ASSERT_NE(screen, nullptr);
            // These checks come before the event loop is drained, so the holders must be built and
            // the project set within the push itself.
            EXPECT_EQ(graphCubits, opening);
            EXPECT_EQ(searchCubits, opening);
            EXPECT_EQ(appContext->currentProjectId(), test::kGraphProject);
            test::drainEventLoop();
            EXPECT_EQ(screen->body()->appBar()->projectName(), QStringLiteral("Mill"));
            // The close button leaves the screen and the project.
            screen->body()->appBar()->closeButton()->click();
            test::drainEventLoop();
            // Depth 1 means that only the start page is left, so the next pass pushes onto the
            // same stack as the first.
            EXPECT_EQ(app.depth(), 1);
            // The screen closes as it goes.
            test::flushDeletes();
            EXPECT_EQ(appContext->currentProjectId(), std::nullopt);
        }
    }
    // The router is gone at the end of the block above; deletions it left pending run here, while
    // the locator, the fakes and the counters still exist.
    test::flushDeletes();
    AppPageTransitions::setAnimationsEnabled(true);
}

} // namespace
} // namespace tovrin
