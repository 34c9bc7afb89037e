/*
 * Drives a widget that joins two cubits: when the mutation cubit reports a success, the listener
 * has the graph cubit load the project's tree again. The repository behind both records its calls,
 * so the number of load entries tells how many reloads ran. The event loop is drained before each
 * count, so that a reload which the awaited mutation does not itself cover has run by then.
 */
#include "features/graph/presentation/state/create_node_cubit.h"
#include "features/graph/presentation/state/graph_cubit.h"
#include "features/graph/presentation/widgets/create_node_listener.h"
#include "features/graph_state/presentation/state/graph_state_test_support.h"
#include "support/qstring_printers.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Every successful mutation reloads the tree, also two that finish together; a failure does not.
TEST(CreateNodeListenerTest, ReloadsTheTreeAfterEachSuccessOnly) {
    test::GraphStack stack;
    const std::shared_ptr<CreateNodeCubit> mutations = stack.makeCreateNodeCubit();
    const std::shared_ptr<GraphCubit> graph = stack.makeGraphCubit();
    stack.repository->nodes = {test::graphNode(QStringLiteral("main"), NodeType::main)};
    // Made without a parent: the listener takes it as its child widget, and in Qt a parent deletes
    // its children.
    auto* child = new QLabel(QStringLiteral("tree"));
    CreateNodeListener listener(test::kGraphProject, mutations, graph, child);
    EXPECT_EQ(listener.child(), child);
    EXPECT_EQ(child->parentWidget(), &listener);
    const QString load = QStringLiteral("load ") + test::kGraphProject;

    test::await(mutations->deleteNodeCascade(QStringLiteral("a")));
    test::drainEventLoop();
    EXPECT_EQ(stack.repository->calls.count(load), 1);
    EXPECT_EQ(graph->state().status(), GraphStatus::nodesLoaded);

    // While held, both deletions are under way together. The count then goes from 1 to 3; it would
    // stop at 2 if successes that finish together were merged into one reload.
    stack.repository->holdMutations = true;
    QCoro::Task<void> first = mutations->deleteNodeCascade(QStringLiteral("b"));
    QCoro::Task<void> second = mutations->deleteNodeCascade(QStringLiteral("c"));
    stack.repository->releaseMutations();
    test::await(std::move(first));
    test::await(std::move(second));
    test::drainEventLoop();
    EXPECT_EQ(stack.repository->calls.count(load), 3);

    // The hold is lifted so that the failing deletion can end by itself; the count stays at 3.
    stack.repository->holdMutations = false;
    stack.repository->failing = kUnexpectedErrorMessage;
    test::await(mutations->deleteNodeCascade(QStringLiteral("d")));
    test::drainEventLoop();
    EXPECT_EQ(stack.repository->calls.count(load), 3);
}

} // namespace
} // namespace tovrin
