/*
 * Checks how the search services are registered in a service locator that has been given nothing
 * but a database. Looking a type up twice tells a factory from a singleton, and a real search then
 * shows that the resolved objects are wired to the database that was registered.
 */
#include "core/infrastructure/app/service_locator.h"
#include "features/graph/domain/usecases/search_in_project.h"
#include "features/graph/presentation/state/search_cubit.h"
#include "features/graph/search_di.h"
#include "features/graph_state/data/search_test_stack.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(SearchDITest, FactoriesAndTheHolderAreNewTheRestAreSingletonsOverTheRegisteredDatabase) {
    test::SearchStack stack;
    stack.addNode(QStringLiteral("Feed Pump"), QStringLiteral("main"));
    ServiceLocator locator;
    locator.registerSingleton<db::Database>(stack.database);
    SearchDI::registerServices(locator);

    // The lookups compare shared pointers: unequal ones mean a new object for each call, equal
    // ones a single shared instance.
    EXPECT_NE(locator.get<SearchOperationsFactory>(), locator.get<SearchOperationsFactory>());
    EXPECT_NE(locator.get<SearchDatasourceFactory>(), locator.get<SearchDatasourceFactory>());
    EXPECT_EQ(locator.get<SearchDatasource>(), locator.get<SearchDatasource>());
    EXPECT_EQ(locator.get<SearchRepository>(), locator.get<SearchRepository>());
    EXPECT_EQ(locator.get<SearchInProject>(), locator.get<SearchInProject>());
    // Every project screen gets a search holder of its own.
    const std::shared_ptr<SearchCubit> first = locator.get<SearchCubit>();
    const std::shared_ptr<SearchCubit> second = locator.get<SearchCubit>();
    EXPECT_NE(first, second);
    EXPECT_EQ(first->state(), SearchState(SearchInitial{}));

    // The node was added through the stack, whose database was registered above, so a hit proves
    // that the whole chain reads that database. Searching for "pump" finds "Feed Pump", so case
    // does not matter. The second holder is still in its initial state afterwards.
    test::await(first->search(stack.project, QStringLiteral("pump")));
    ASSERT_EQ(first->state().searchResults().size(), 1);
    EXPECT_EQ(first->state().searchResults().first().matchedText, QStringLiteral("Feed Pump"));
    EXPECT_EQ(second->state(), SearchState(SearchInitial{}));
}

} // namespace
} // namespace tovrin
