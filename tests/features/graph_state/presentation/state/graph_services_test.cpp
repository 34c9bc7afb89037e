/*
 * Checks the small state holders and services that sit around the graph view: the graph/list
 * switch, the grouped child list, the type filter and the per-node view keys. The fixture loads
 * one tree into a real graph cubit over a fake repository, then hands that same cubit to both
 * services, so a change made through a service is read back from the cubit's state. Closing
 * matters here: one service leaves the cubit open, the other closes it. The key test stands apart
 * and works on a process-wide instance.
 */
#include "core/util/json.h"
#include "features/graph/presentation/state/graph_cubit.h"
#include "features/graph/presentation/state/graph_list_navigator_cubit.h"
#include "features/graph/presentation/state/graph_navigation_service.h"
#include "features/graph/presentation/state/graph_state_service.h"
#include "features/graph/presentation/state/node_key_manager.h"
#include "features/graph_state/presentation/state/graph_state_test_support.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using test::graphNode;
using test::nodeIds;

// main ─ sys ─ sub ─ item ─ part
//            ├ item2
//            ├ sys2 (a child of a type the list does not group under a system)
//            └ ghost (not loaded)
QList<Node> listTree() {
    // `item2` is listed before `sub` on purpose: the expected groups put the subsystem first, so
    // group order has to come from the type and not from the order of the relations.
    return {
        graphNode(QStringLiteral("main"), NodeType::main, {QStringLiteral("sys")}),
        graphNode(QStringLiteral("sys"), NodeType::system,
                  {QStringLiteral("item2"), QStringLiteral("sub"), QStringLiteral("sys2"), QStringLiteral("ghost")}),
        graphNode(QStringLiteral("sub"), NodeType::subsystem, {QStringLiteral("item")}),
        graphNode(QStringLiteral("item"), NodeType::item, {QStringLiteral("part")}),
        graphNode(QStringLiteral("part"), NodeType::part),
        graphNode(QStringLiteral("item2"), NodeType::item),
        graphNode(QStringLiteral("sys2"), NodeType::system)};
}

TEST(GraphListNavigatorCubitTest, SwitchesBetweenGraphAndListAndLogsEachSwitch) {
    GraphListNavigatorCubit cubit;
    EXPECT_TRUE(cubit.state().isGraph());
    // Capturing starts after construction, so the count below covers just the three switches.
    test::LogCapture capture;

    cubit.switchView();
    EXPECT_EQ(cubit.state(), GraphListNavigatorState(ListNavigationState{}));
    cubit.switchView();
    EXPECT_EQ(cubit.state(), GraphListNavigatorState(GraphNavigationState{}));
    cubit.close();
    cubit.switchView(); // logged, but a closed holder does not change
    EXPECT_TRUE(cubit.state().isGraph());

    // Three entries for two real changes: the call after close() still logs, so the log is written
    // whether or not the state can change.
    const QList<LogEntry> lines = capture.withMessage(QStringLiteral("View switched"));
    ASSERT_EQ(lines.size(), 3);
    for (const LogEntry& line : lines) {
        EXPECT_EQ(line.category, LogCategory::userAction);
        EXPECT_EQ(line.level, LogLevel::info);
        EXPECT_EQ(line.tag, std::optional<QString>(QStringLiteral("GraphListNavigatorCubit")));
        EXPECT_EQ(line.data, std::optional<Json>(Json{{"action", "navigate"}, {"entity", "graph"}}));
    }
    EXPECT_EQ(GraphListNavigatorState(ListNavigationState{}).toString(), QStringLiteral("ListNavigationState()"));
    EXPECT_EQ(GraphListNavigatorState().toString(), QStringLiteral("GraphNavigationState()"));
}

// Members are initialised in the order they are declared: `stack` has to come first because it
// makes the cubits, and `graph` and `navigator` have to exist before the services that take them.
class GraphServicesTest : public ::testing::Test {
protected:
    void SetUp() override { stack.loadFully(*graph, listTree()); }

    test::GraphStack stack;
    std::shared_ptr<GraphCubit> graph = stack.makeGraphCubit();
    std::shared_ptr<GraphListNavigatorCubit> navigator = std::make_shared<GraphListNavigatorCubit>();
    GraphNavigationService navigation{graph, navigator};
    std::shared_ptr<SearchCubit> search = stack.makeSearchCubit();
    GraphStateService stateService{graph, search};
};

TEST_F(GraphServicesTest, TheListGroupsTheActiveNodesChildrenByType) {
    struct Case {
        QString active;
        QList<std::pair<NodeType, QStringList>> groups;
    };
    // Traced for `sys`: its children are item2, sub, sys2 and ghost. sys2 has a type that is not
    // grouped there and ghost has no node, which leaves subsystem [sub] and item [item2]. For
    // `sub` the subsystem group is kept though empty, while `part` yields no group at all. An
    // empty or unknown id falls back to the top group.
    const QList<Case> cases = {
        {QString(), {{NodeType::main, {QStringLiteral("main")}}}},
        {QStringLiteral("main"), {{NodeType::system, {QStringLiteral("sys")}}}},
        {QStringLiteral("sys"),
         {{NodeType::subsystem, {QStringLiteral("sub")}}, {NodeType::item, {QStringLiteral("item2")}}}},
        {QStringLiteral("sub"), {{NodeType::subsystem, {}}, {NodeType::item, {QStringLiteral("item")}}}},
        {QStringLiteral("item"), {{NodeType::item, {}}, {NodeType::part, {QStringLiteral("part")}}}},
        {QStringLiteral("part"), {}},
        {QStringLiteral("unknown"), {{NodeType::main, {QStringLiteral("main")}}}},
    };
    for (const Case& c : cases) {
        navigation.activateNode(c.active);
        // The state keeps the id exactly as given, even one that matches no node; the fallback
        // happens when the groups are built.
        EXPECT_EQ(graph->state().activeNodeId(), std::optional<QString>(c.active));
        const QList<NodeTypeGroup> groups = navigation.categorizedChildrenOfActiveNode();
        QList<std::pair<NodeType, QStringList>> seen;
        for (const NodeTypeGroup& group : groups) {
            seen.append({group.type, nodeIds(group.nodes)});
        }
        EXPECT_EQ(seen, c.groups) << c.active.toStdString();
    }

    // A tree without a main node still has the top group, empty.
    const GraphViewState noMain = GraphViewState().copyWith(
        GraphStatus::fullyLoaded, NodeMap::fromList({graphNode(QStringLiteral("s"), NodeType::system)}));
    // The free function takes a state directly, so this case needs no cubit or service.
    const QList<NodeTypeGroup> top = categorizedChildrenOfActiveNode(noMain);
    // A fatal check, because the next line indexes the first element.
    ASSERT_EQ(top.size(), 1);
    EXPECT_EQ(top[0], (NodeTypeGroup{NodeType::main, {}}));
}

TEST_F(GraphServicesTest, NavigationSwitchesTheViewAndClosesOnlyTheViewModeHolder) {
    navigation.switchView();
    EXPECT_TRUE(navigator->state().isList());
    navigation.close();
    EXPECT_TRUE(navigator->isClosed());
    // The graph cubit is shared with other holders, so closing the navigation service must leave
    // it usable.
    EXPECT_FALSE(graph->isClosed());
}

// Switching a type on shows down to it; switching it off shows down to the type above it.
TEST_F(GraphServicesTest, FilterTogglesSetTheDeepestTypeShown) {
    struct Case {
        NodeType type;
        bool selected;
        NodeType filter;
    };
    // The cases run on one cubit, and each expected filter differs from the one before, so a call
    // that did nothing would fail. Switching item off gives subsystem; switching main off stays at
    // main, as no type lies above it.
    for (const Case& c :
         {Case{NodeType::item, false, NodeType::subsystem}, Case{NodeType::part, true, NodeType::part},
          Case{NodeType::system, false, NodeType::main}, Case{NodeType::subsystem, true, NodeType::subsystem},
          Case{NodeType::part, false, NodeType::item}, Case{NodeType::main, false, NodeType::main}}) {
        stateService.onFilterTypeChanged(c.type, c.selected);
        EXPECT_EQ(graph->state().filterType(), c.filter) << nodeTypeValue(c.type).toStdString() << c.selected;
    }
}

TEST_F(GraphServicesTest, AClosedStateServiceIgnoresFilterChangesAndClosesTheTreeOnce) {
    stateService.close();
    EXPECT_TRUE(stateService.isClosed());
    EXPECT_TRUE(graph->isClosed());
    // Starts after the first close, so that whatever the first close logs is not counted; the
    // ignored change and the second close must add nothing.
    test::LogCapture capture;
    stateService.onFilterTypeChanged(NodeType::system, true);
    stateService.close();
    // `none` is the filter from before the call, as no test step has set one.
    EXPECT_EQ(graph->state().filterType(), NodeType::none);
    EXPECT_TRUE(capture.entries().isEmpty());
}

TEST(NodeKeyManagerTest, KeysAreKeptPerNodeAndReused) {
    NodeKeyManager& keys = NodeKeyManager::instance();
    // The manager outlives this test, so the id must be one nothing else in the process uses, or
    // the null check below fails.
    const QString id = QStringLiteral("node-key-test-1");
    EXPECT_EQ(keys.keyFor(id), nullptr);

    // Creates the key and stores it; the checks that follow compare pointers, so an equal but
    // separate key would not pass.
    const std::shared_ptr<NodeViewKey> made = keys.keyOrNew(id);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->nodeId(), id);
    EXPECT_EQ(keys.keyFor(id), made);
    EXPECT_EQ(keys.keyOrNew(id), made);
    EXPECT_EQ(&NodeKeyManager::instance(), &keys);

    // Setting a key for an id that already has one replaces it, and later lookups return the new
    // one.
    const auto replacement = std::make_shared<NodeViewKey>(id);
    EXPECT_EQ(keys.setKey(id, replacement), replacement);
    EXPECT_EQ(keys.keyFor(id), replacement);

    // The key finds the view that bears it while that view lives.
    {
        // Scoped so the view is destroyed before the last check, which shows that the key neither
        // owns the view nor keeps a dangling pointer to it.
        QObject view;
        replacement->attach(&view);
        EXPECT_EQ(replacement->view(), &view);
    }
    EXPECT_EQ(replacement->view(), nullptr);
}

} // namespace
} // namespace tovrin
