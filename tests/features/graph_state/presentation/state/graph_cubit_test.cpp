/*
 * Checks how GraphCubit moves from initial through loading and nodesLoaded to fullyLoaded or
 * error, and what GraphViewState derives from the nodes it holds. loadNodes reads the tree from
 * the repository inside GraphStack, then loadGraph adds the layout inputs, and activation and
 * filtering take effect after both. The fixture gives each test its own stack and cubit; a test
 * sets the repository's nodes, loadFailing or holdLoads before a load to steer how it ends. The
 * GraphStateTest cases need no cubit, since they build states with copyWith and read the filtered
 * and looked-up values directly.
 */
#include "core/util/json.h"
#include "features/graph/presentation/state/graph_cubit.h"
#include "features/graph_state/presentation/state/graph_state_test_support.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using test::graphNode;
using test::nodeIds;

const QString kMain = QStringLiteral("main");

// main ─ sysA ─ subA ─ itemA ─ partA
//      └ sysB
QList<Node> plantTree() {
    // The list order matters: tests compare nodeIds(plantTree()) with the keys of the loaded map,
    // and the reload test renames index 1 expecting sysA. The branch through sysA is five nodes
    // deep down to partA, while sysB ends after two, so both a long and a short path can be
    // checked.
    return {graphNode(kMain, NodeType::main, {QStringLiteral("sysA"), QStringLiteral("sysB")}, QStringLiteral("Plant")),
            graphNode(QStringLiteral("sysA"), NodeType::system, {QStringLiteral("subA")}),
            graphNode(QStringLiteral("sysB"), NodeType::system),
            graphNode(QStringLiteral("subA"), NodeType::subsystem, {QStringLiteral("itemA")}),
            graphNode(QStringLiteral("itemA"), NodeType::item, {QStringLiteral("partA")}),
            graphNode(QStringLiteral("partA"), NodeType::part)};
}

// Keeps a copy of the cubit's state at each stateChanged, in order, so that passing states such as
// loading can be checked after the fact. The state held at construction is not recorded, only what
// is emitted from then on.
struct GraphStates {
    QList<GraphViewState> states;
    explicit GraphStates(GraphCubit& cubit) {
        // The lambda holds the recorder's own address, so the recorder must stay where it was
        // built and outlive the last emission. The cubit is the context object, which ends the
        // connection together with the cubit.
        QObject::connect(&cubit, &CubitBase::stateChanged, &cubit, [this, &cubit] { states.append(cubit.state()); });
    }
};

class GraphCubitTest : public ::testing::Test {
protected:
    // Must be declared before the cubit, whose initializer calls into the stack; members are built
    // in order of declaration.
    test::GraphStack stack;
    std::shared_ptr<GraphCubit> cubit = stack.makeGraphCubit();
};

// Expects exactly three emissions for a first load: loading, nodesLoaded, fullyLoaded. The second
// loadGraph call must add none.
TEST_F(GraphCubitTest, LoadsInTwoStepsWithThePlaceholderAsFirstBreadcrumb) {
    EXPECT_EQ(cubit->state(), GraphViewState());
    EXPECT_EQ(cubit->state().status(), GraphStatus::initial);
    EXPECT_EQ(cubit->state().filterType(), NodeType::none);
    // Attached after the checks of the initial state, so states[0] is the loading state and not
    // the initial one.
    GraphStates recorder(*cubit);
    test::LogCapture capture;
    stack.repository->nodes = plantTree();

    test::await(cubit->loadNodes(test::kGraphProject));
    // One input for a tree of six nodes is enough: the step to fullyLoaded does not depend on an
    // input for each node.
    cubit->loadGraph({NodeInput{kMain, QSizeF(100, 117), {}}}); // once
    cubit->loadGraph({});                                       // not in nodesLoaded any more

    // An assertion that stops the test, because the lines below index the list up to 2.
    ASSERT_EQ(recorder.states.size(), 3);
    EXPECT_EQ(recorder.states[0].status(), GraphStatus::loading);
    // On a first load there is no earlier tree to keep, so loading shows no nodes.
    EXPECT_TRUE(recorder.states[0].nodes().isEmpty());
    const GraphViewState& loaded = recorder.states[1];
    EXPECT_EQ(loaded.status(), GraphStatus::nodesLoaded);
    EXPECT_EQ(loaded.nodes().keys(), nodeIds(plantTree()));
    EXPECT_EQ(loaded.breadcrumbs(), QList<Node>{stack.placeholder()});
    // The nodes alone do not make the graph displayable; readiness comes with the layout inputs of
    // the third state.
    EXPECT_FALSE(loaded.isGraphReadyForDisplay());
    EXPECT_EQ(recorder.states[2].status(), GraphStatus::fullyLoaded);
    EXPECT_EQ(recorder.states[2].nodeInputs().size(), 1);
    EXPECT_TRUE(recorder.states[2].isGraphReadyForDisplay());
    EXPECT_EQ(stack.repository->calls, QStringList{QStringLiteral("load ") + test::kGraphProject});

    // The log line carries the project id in its text, so this also shows which project was asked
    // for, and that it was logged once.
    const QList<LogEntry> lines = capture.withMessage(QStringLiteral("loadNodes: ") + test::kGraphProject);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].level, LogLevel::debug);
    EXPECT_EQ(lines[0].tag, std::optional<QString>(QStringLiteral("GraphCubit")));
}

TEST_F(GraphCubitTest, AFailedLoadKeepsTheNodesAndCarriesTheMessage) {
    // Starts from a full tree with layout inputs; without one there would be nothing for the
    // failed load to keep.
    stack.loadFully(*cubit, plantTree());
    stack.repository->loadFailing = kUnexpectedErrorMessage;

    test::await(cubit->loadNodes(test::kGraphProject));

    EXPECT_EQ(cubit->state().status(), GraphStatus::error);
    EXPECT_EQ(cubit->state().errorMessage(), std::optional<QString>(kUnexpectedErrorMessage));
    EXPECT_EQ(cubit->state().nodes().keys(), nodeIds(plantTree()));
    // Readiness follows the data that is held and not the status, so the old graph can still be
    // drawn while the error is reported.
    EXPECT_TRUE(cubit->state().isGraphReadyForDisplay());
}

// While a reload runs the previous tree stays in the state, so the views go on showing it; the new
// nodes replace it, and breadcrumbs that were set stay as they were.
TEST_F(GraphCubitTest, AReloadKeepsTheOldTreeUntilTheNewOneIsIn) {
    stack.loadFully(*cubit, plantTree());
    // Makes the breadcrumbs placeholder, main, sysA, subA. The path runs through sysA, the node
    // renamed below, so a rebuilt path would differ from the kept one.
    cubit->setNodeActive(QStringLiteral("subA"));
    cubit->setFilterType(NodeType::item);
    // A copy and not a reference, because the cubit's state changes twice before the last
    // comparison with it.
    const GraphViewState before = cubit->state();

    QList<Node> renamed = plantTree();
    // The first argument, left absent, keeps the id, so sysA is the same node with a new name and
    // its relations still fit the tree.
    renamed[1] = renamed[1].copyWith(std::nullopt, NodeName(QStringLiteral("Renamed")));
    stack.repository->nodes = renamed;
    // Holding the load gives the test a point where the reload has started but has no result,
    // which is where the loading state can be read.
    stack.repository->holdLoads = true;
    // A QCoro task runs at once up to its first suspension, so the status is already loading when
    // this call returns.
    QCoro::Task<void> reload = cubit->loadNodes(test::kGraphProject);

    const GraphViewState& during = cubit->state();
    EXPECT_EQ(during.status(), GraphStatus::loading);
    EXPECT_EQ(during.nodes(), before.nodes());
    EXPECT_EQ(during.nodeInputs(), before.nodeInputs());
    EXPECT_TRUE(during.isGraphReadyForDisplay());
    EXPECT_EQ(during.activeNodeId(), std::optional<QString>(QStringLiteral("subA")));
    EXPECT_EQ(during.filterType(), NodeType::item);

    // Must come before the await, which would otherwise wait for a load that is still held.
    stack.repository->releaseLoads();
    // QCoro tasks can be moved but not copied, hence the move into await.
    test::await(std::move(reload));

    const GraphViewState& after = cubit->state();
    // A reload ends at nodesLoaded, not fullyLoaded: the old layout inputs stay in place, but a
    // new loadGraph is needed before activation and filtering act again.
    EXPECT_EQ(after.status(), GraphStatus::nodesLoaded);
    EXPECT_EQ(after.nodes().find(QStringLiteral("sysA"))->name().value(), QStringLiteral("Renamed"));
    EXPECT_EQ(after.nodeInputs(), before.nodeInputs());
    EXPECT_EQ(after.breadcrumbs(), before.breadcrumbs()); // still the old names
    EXPECT_EQ(after.activeNodeId(), std::optional<QString>(QStringLiteral("subA")));
    EXPECT_EQ(after.filterType(), NodeType::item);
}

// Activation and filtering act on a fully loaded tree only; they are logged in every status.
TEST_F(GraphCubitTest, ActivationAndFilterActOnlyWhenFullyLoadedButAreAlwaysLogged) {
    // One status to test. reach takes the cubit there from the status of the step before, and acts
    // says whether the two calls should change the state.
    struct Step {
        const char* label;
        std::function<void()> reach;
        bool acts;
    };
    // The steps share one cubit and build on each other, so their order is fixed: loadGraph works
    // because the step before left nodesLoaded, and the error step fails a reload of the full
    // tree.
    const QList<Step> steps = {
        {"initial", [] {}, false},
        {"nodesLoaded",
         [this] {
             stack.repository->nodes = plantTree();
             test::await(cubit->loadNodes(test::kGraphProject));
         },
         false},
        {"fullyLoaded", [this] { cubit->loadGraph(test::shapeOnlyNodeInputs(cubit->state().nodes())); }, true},
        {"error",
         [this] {
             stack.repository->loadFailing = QStringLiteral("gone");
             test::await(cubit->loadNodes(test::kGraphProject));
         },
         false},
    };
    for (const Step& step : steps) {
        step.reach();
        // Taken after reach, so the comparison covers the two calls alone and not the transition
        // that led here.
        const GraphViewState before = cubit->state();
        // Created after reach as well, which keeps the log lines of loading out of the capture.
        test::LogCapture capture;

        cubit->setNodeActive(QStringLiteral("itemA"));
        cubit->setFilterType(NodeType::subsystem);

        if (step.acts) {
            EXPECT_EQ(cubit->state().activeNodeId(), std::optional<QString>(QStringLiteral("itemA"))) << step.label;
            EXPECT_EQ(cubit->state().filterType(), NodeType::subsystem) << step.label;
            EXPECT_EQ(cubit->state().status(), GraphStatus::fullyLoaded) << step.label;
        } else {
            EXPECT_EQ(cubit->state(), before) << step.label;
        }
        QStringList messages;
        QList<Json> data;
        for (const LogEntry& entry : capture.entries()) {
            // Other categories are skipped, so extra debug lines would not disturb the exact list
            // of messages expected below.
            if (entry.category == LogCategory::userAction) {
                EXPECT_EQ(entry.tag, std::optional<QString>(QStringLiteral("GraphCubit")));
                EXPECT_EQ(entry.level, LogLevel::info);
                messages << entry.message;
                // An entry without data is stored as a null Json, which keeps data in step with
                // messages and fails the comparison instead of reading an empty optional.
                data << entry.data.value_or(Json());
            }
        }
        EXPECT_EQ(messages,
                  QStringList({QStringLiteral("Node selected: itemA"), QStringLiteral("Filter changed: subsystem")}))
            << step.label;
        ASSERT_EQ(data.size(), 2);
        EXPECT_EQ(data[0], Json({{"action", "navigate"}, {"entity", "node"}, {"entityId", "itemA"}}));
        EXPECT_EQ(data[1],
                  Json({{"action", "filter"}, {"entity", "node"}, {"details", Json{{"filterType", "subsystem"}}}}));
    }
}

TEST_F(GraphCubitTest, BreadcrumbsRunFromThePlaceholderThroughTheAncestorsToTheNode) {
    stack.loadFully(*cubit, plantTree());
    struct Case {
        QString id;
        QStringList path; // after the placeholder
    };
    // All cases run on one cubit, so each activation must replace the path and not extend it:
    // after partA with five nodes, main leaves just itself. An unknown or null id leaves the
    // placeholder alone.
    for (const Case& c : {Case{QStringLiteral("partA"),
                               {kMain, QStringLiteral("sysA"), QStringLiteral("subA"), QStringLiteral("itemA"),
                                QStringLiteral("partA")}},
                          Case{kMain, {kMain}}, Case{QStringLiteral("sysB"), {kMain, QStringLiteral("sysB")}},
                          Case{QStringLiteral("absent"), {}}, Case{QString(), {}}}) {
        cubit->setNodeActive(c.id);
        const QList<Node>& crumbs = cubit->state().breadcrumbs();
        // Guards the call to first(), which requires a list that is not empty.
        ASSERT_FALSE(crumbs.isEmpty()) << c.id.toStdString();
        EXPECT_EQ(crumbs.first(), stack.placeholder()) << c.id.toStdString();
        EXPECT_EQ(nodeIds(crumbs.mid(1)), c.path) << c.id.toStdString();
    }
}

// Relations come from peers as well; a cycle or a node with two parents must not hang the walk.
TEST_F(GraphCubitTest, BreadcrumbsEndAtTheFirstRepeatedNode) {
    struct Case {
        const char* label;
        QList<Node> tree;
        QString active;
        QStringList path;
    };
    // The walk goes upwards from the active node and stops at an id it has met. In the first case
    // A leads to B, and B leads back to A, giving B, A. In the last, X has the parents C and main;
    // C comes first in map order and is already on the path, so the walk ends there and main is
    // not tried.
    const QList<Case> cases = {
        {"two nodes parent of each other",
         {graphNode(QStringLiteral("A"), NodeType::system, {QStringLiteral("B")}),
          graphNode(QStringLiteral("B"), NodeType::subsystem, {QStringLiteral("A")})},
         QStringLiteral("A"),
         {QStringLiteral("B"), QStringLiteral("A")}},
        {"a node its own parent",
         {graphNode(QStringLiteral("A"), NodeType::system, {QStringLiteral("A")})},
         QStringLiteral("A"),
         {QStringLiteral("A")}},
        {"two parents: the first relation in map order wins",
         {graphNode(kMain, NodeType::main, {QStringLiteral("P1"), QStringLiteral("P2")}),
          graphNode(QStringLiteral("P1"), NodeType::system, {QStringLiteral("X")}),
          graphNode(QStringLiteral("P2"), NodeType::system, {QStringLiteral("X")}),
          graphNode(QStringLiteral("X"), NodeType::subsystem)},
         QStringLiteral("X"),
         {kMain, QStringLiteral("P1"), QStringLiteral("X")}},
        {"two parents, one of them below the node",
         {graphNode(QStringLiteral("C"), NodeType::item, {QStringLiteral("X")}),
          graphNode(kMain, NodeType::main, {QStringLiteral("X")}),
          graphNode(QStringLiteral("X"), NodeType::system, {QStringLiteral("C")})},
         QStringLiteral("C"),
         {QStringLiteral("X"), QStringLiteral("C")}},
    };
    for (const Case& c : cases) {
        // A new cubit for each tree, so that no breadcrumbs or active node carry over from the
        // case before.
        const std::shared_ptr<GraphCubit> fresh = stack.makeGraphCubit();
        stack.loadFully(*fresh, c.tree);
        fresh->setNodeActive(c.active);
        const QList<Node>& crumbs = fresh->state().breadcrumbs();
        ASSERT_FALSE(crumbs.isEmpty()) << c.label;
        EXPECT_EQ(crumbs.first(), stack.placeholder()) << c.label;
        EXPECT_EQ(nodeIds(crumbs.mid(1)), c.path) << c.label;
    }
}

TEST_F(GraphCubitTest, AClosedHolderDropsItsLoad) {
    stack.repository->nodes = plantTree();
    stack.repository->holdLoads = true;
    QCoro::Task<void> load = cubit->loadNodes(test::kGraphProject);
    // Closes while the load is held, so its result arrives at a closed cubit and must not be
    // emitted.
    cubit->close();
    // Turned off so that the second loadNodes below cannot be left waiting on a hold.
    stack.repository->holdLoads = false;
    stack.repository->releaseLoads();
    test::await(std::move(load));
    // The status stays where close found it: the late result would have made it nodesLoaded.
    EXPECT_EQ(cubit->state().status(), GraphStatus::loading);
    test::await(cubit->loadNodes(test::kGraphProject));
    EXPECT_EQ(cubit->state().status(), GraphStatus::loading);
}

TEST(GraphStatusTest, TextFormCarriesTheEnumName) {
    EXPECT_EQ(graphStatusText(GraphStatus::initial), QStringLiteral("GraphStatus.initial"));
    EXPECT_EQ(graphStatusText(GraphStatus::loading), QStringLiteral("GraphStatus.loading"));
    EXPECT_EQ(graphStatusText(GraphStatus::nodesLoaded), QStringLiteral("GraphStatus.nodesLoaded"));
    EXPECT_EQ(graphStatusText(GraphStatus::fullyLoaded), QStringLiteral("GraphStatus.fullyLoaded"));
    EXPECT_EQ(graphStatusText(GraphStatus::error), QStringLiteral("GraphStatus.error"));
}

// The filter keeps the types down to the chosen one and cuts every relation that would lead to a
// hidden node, so a node whose children are all hidden has none.
TEST(GraphStateTest, FilteredNodesCutTheRelationsToHiddenNodes) {
    struct Case {
        NodeType filter;
        QStringList shown;
        QStringList childrenOfSysA;
    };
    // With the system filter, main, sysA and sysB remain; subA is hidden, so sysA loses its one
    // child. A filter of none hides nothing, and neither does part, the deepest type in this tree.
    for (const Case& c : {Case{NodeType::none, nodeIds(plantTree()), {QStringLiteral("subA")}},
                          Case{NodeType::part, nodeIds(plantTree()), {QStringLiteral("subA")}},
                          Case{NodeType::system, {kMain, QStringLiteral("sysA"), QStringLiteral("sysB")}, {}},
                          Case{NodeType::main, {kMain}, {}}}) {
        // The arguments go by position: status first, nodes second, filter type seventh. Those
        // left absent keep their defaults.
        const GraphViewState state =
            GraphViewState().copyWith(GraphStatus::fullyLoaded, NodeMap::fromList(plantTree()), std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt, c.filter);
        const NodeMap filtered = state.filteredNodes();
        EXPECT_EQ(filtered.keys(), c.shown) << nodeTypeValue(c.filter).toStdString();
        for (const Node& node : filtered) {
            for (const Relation& relation : node.relations()) {
                EXPECT_TRUE(filtered.contains(relation.childId())) << node.id().value().toStdString();
            }
        }
        // With the main filter sysA itself is hidden and find returns null, so there are no
        // children to compare.
        if (const Node* sysA = filtered.find(QStringLiteral("sysA"))) {
            QStringList children;
            for (const Relation& relation : sysA->relations()) {
                children << relation.childId();
            }
            EXPECT_EQ(children, c.childrenOfSysA);
        }
        // The layout inputs are made from the filtered nodes, so no edge leads to a hidden node.
        NodeMap converted;
        // The converter is handed the nodes to lay out; keeping what it received shows that
        // filtering happens before the conversion.
        const QList<NodeInput> inputs = state.filteredNodeInputs([&converted](const NodeMap& nodes) {
            converted = nodes;
            return test::shapeOnlyNodeInputs(nodes);
        });
        EXPECT_EQ(converted, filtered);
        ASSERT_EQ(inputs.size(), filtered.size());
        for (const NodeInput& input : inputs) {
            const Node* node = filtered.find(input.id);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(input.childIds.size(), node->relations().size());
        }
        // The unfiltered nodes are left whole.
        EXPECT_EQ(state.nodes().find(kMain)->relations().size(), 2);
    }
}

TEST(GraphStateTest, DerivedValuesReadTheNodes) {
    const GraphViewState empty;
    EXPECT_EQ(empty.mainNode(), std::nullopt);
    EXPECT_EQ(empty.projectName(), QString());
    EXPECT_EQ(empty.activeNode(), std::nullopt);
    EXPECT_FALSE(empty.isGraphReadyForDisplay());

    // The first main node in map order names the project.
    QList<Node> tree = plantTree();
    // Puts a system node before main and a second main node at the end, so neither taking the
    // first node nor taking the last main node would pass.
    tree.prepend(graphNode(QStringLiteral("sys0"), NodeType::system));
    tree.append(graphNode(QStringLiteral("main2"), NodeType::main, {}, QStringLiteral("Second")));
    const GraphViewState state = GraphViewState().copyWith(GraphStatus::nodesLoaded, NodeMap::fromList(tree));
    EXPECT_EQ(state.mainNode()->id().value(), kMain);
    EXPECT_EQ(state.projectName(), QStringLiteral("Plant"));
    EXPECT_EQ(
        state.copyWith(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("sysB")).activeNode()->id().value(),
        QStringLiteral("sysB"));
    // An active id that matches no node gives no active node, so callers must expect an absent
    // value even when an id is set.
    EXPECT_EQ(state.copyWith(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("gone")).activeNode(),
              std::nullopt);

    // copyWith leaves absent arguments alone.
    const GraphViewState errored =
        state.copyWith(GraphStatus::error, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("boom"));
    EXPECT_EQ(errored.nodes(), state.nodes());
    // The message survives a copy without arguments: an absent argument means keep, not clear.
    EXPECT_EQ(errored.copyWith().errorMessage(), std::optional<QString>(QStringLiteral("boom")));
    EXPECT_NE(errored, state);
}

} // namespace
} // namespace tovrin
