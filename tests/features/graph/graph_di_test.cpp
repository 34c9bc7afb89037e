/*
 * Checks which objects GraphDI::registerServices shares and which it makes anew, and that they
 * work together on one database. Every test builds a registry of its own: a GraphStack supplies
 * the database, ids, clocks and changelog parts, and the module registers itself on top of them.
 * One test compares two lookups of the same type; the other creates a node through the locator's
 * use case and loads it back. The stack's own helpers work on that same database, so they can seed
 * it and read what the locator's objects wrote.
 */
#include "core/infrastructure/app/service_locator.h"
#include "features/graph/graph_di.h"
#include "features/graph/graph_test_stack.h"
#include "features/graph/presentation/state/create_node_cubit.h"
#include "features/graph/presentation/state/graph_cubit.h"
#include "features/graph/presentation/state/graph_list_navigator_cubit.h"
#include "features/graph/presentation/state/graph_view_controller.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// A registry of its own, holding what the module takes from the chain before it.
struct GraphRegistry {
    // Declared before the locator and so destroyed after it: the context provider registered below
    // calls back into this stack through captured pointers.
    test::GraphStack stack;
    ServiceLocator locator;

    GraphRegistry() {
        // The type is spelled out because the stack's pointers are mostly of more specific types:
        // ids points to a SequentialIdGenerator but is looked up as an IdGenerator.
        locator.registerSingleton<db::Database>(stack.database);
        locator.registerSingleton<IdGenerator>(stack.ids);
        locator.registerSingleton<Clock>(stack.clock);
        locator.registerSingleton<WallClock>(stack.wall);
        locator.registerSingleton<ChangelogContextProvider>(stack.contextProvider);
        locator.registerSingleton<RecordInsertChangelog>(stack.recordInsert);
        locator.registerSingleton<RecordUpdateChangelog>(stack.recordUpdate);
        locator.registerSingleton<RecordDeleteChangelog>(stack.recordDelete);
        // Comes last, when what the module depends on is already registered.
        GraphDI::registerServices(locator);
    }
};

TEST(GraphDITest, TheFactoriesAreNewTheRestAreSingletons) {
    GraphRegistry registry;
    ServiceLocator& sl = registry.locator;

    // Both pointers live until the comparison is done, so a second object cannot reuse the first
    // one's address and pass for it.
    EXPECT_NE(sl.get<GraphChangelogRecorderFactory>(), sl.get<GraphChangelogRecorderFactory>());
    EXPECT_NE(sl.get<GraphOperationsFactory>(), sl.get<GraphOperationsFactory>());
    EXPECT_NE(sl.get<GraphDatasourceFactory>(), sl.get<GraphDatasourceFactory>());
    EXPECT_EQ(sl.get<GraphLocalDatasource>(), sl.get<GraphLocalDatasource>());
    EXPECT_EQ(sl.get<GraphRepository>(), sl.get<GraphRepository>());
    EXPECT_EQ(sl.get<LoadNodes>(), sl.get<LoadNodes>());
    EXPECT_EQ(sl.get<CreateNode>(), sl.get<CreateNode>());
    EXPECT_EQ(sl.get<EditNode>(), sl.get<EditNode>());
    EXPECT_EQ(sl.get<DeleteNodeCascade>(), sl.get<DeleteNodeCascade>());
    EXPECT_EQ(sl.get<DuplicateNodeTree>(), sl.get<DuplicateNodeTree>());
    EXPECT_EQ(sl.get<MoveNodeTree>(), sl.get<MoveNodeTree>());
    // Every opening of the project screen gets fresh state holders.
    EXPECT_NE(sl.get<GraphListNavigatorCubit>(), sl.get<GraphListNavigatorCubit>());
    EXPECT_NE(sl.get<GraphCubit>(), sl.get<GraphCubit>());
    EXPECT_NE(sl.get<CreateNodeCubit>(), sl.get<CreateNodeCubit>());
    EXPECT_NE(sl.get<GraphViewController>(), sl.get<GraphViewController>());
    EXPECT_TRUE(sl.get<GraphListNavigatorCubit>()->state().isGraph());
    EXPECT_EQ(sl.get<GraphCubit>()->state(), GraphViewState());
}

TEST(GraphDITest, TheRegisteredUseCasesWorkOnTheRegisteredDatabase) {
    GraphRegistry registry;
    // Written straight to the table, so this node leaves no change record.
    registry.stack.addNode(QStringLiteral("Main"), 0, QStringLiteral("main"));
    const Node main = registry.stack.loaded(test::GraphStack::nodeId(QStringLiteral("Main")));

    const FailureOr<Node> created = test::await(registry.locator.get<CreateNode>()->call(
        CreateNodeParams{main, QStringLiteral("Pump"), NodeType::system, registry.stack.owner, {}}));
    ASSERT_TRUE(created.isRight());

    const FailureOr<QList<Node>> nodes =
        test::await(registry.locator.get<LoadNodes>()->call(LoadNodesParams{registry.stack.project}));
    ASSERT_TRUE(nodes.isRight());
    EXPECT_EQ(nodes.right().size(), 2);
    // One creation leaves two records, the node and its relation to the parent; "Main" adds none.
    EXPECT_EQ(registry.stack.recordedObjects(),
              QStringList({QStringLiteral("add nodes"), QStringLiteral("add relations")}));
}

} // namespace
} // namespace tovrin
