/*
 * Tests the cubit that creates, edits, deletes, duplicates and moves nodes, by the traces an
 * operation leaves: user-action log lines, calls recorded by the stack's repository, emitted
 * states and, for some, the returned result. A table of cases runs the successful operations
 * through one parameterised test. The tests after it steer the repository with two switches, one
 * that makes mutations fail with a message and one that holds them until they are released. A
 * state recorder sees just the changes made after it is connected, so where it is created matters.
 */
#include "core/util/json.h"
#include "features/graph/presentation/state/create_node_cubit.h"
#include "features/graph_state/presentation/state/graph_state_test_support.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <functional>

namespace tovrin {
namespace {

// Keeps the cubit's state at each change signal, in order. The connection holds this object's
// address, so a recorder must not be copied or moved, and must not be destroyed while the cubit
// can still emit.
struct CreateNodeStates {
    QList<CreateNodeState> states;
    explicit CreateNodeStates(CreateNodeCubit& cubit) {
        QObject::connect(&cubit, &CubitBase::stateChanged, &cubit, [this, &cubit] { states.append(cubit.state()); });
    }
    int count(const std::function<bool(const CreateNodeState&)>& match) const {
        int n = 0;
        for (const CreateNodeState& state : states) {
            n += match(state) ? 1 : 0;
        }
        return n;
    }
};

// Holds the parts of a log entry that differ between cases; tag and level are the same for all and
// are checked while collecting.
struct UserActionLine {
    QString message;
    Json data;
};

QList<UserActionLine> userActions(const test::LogCapture& capture) {
    QList<UserActionLine> lines;
    for (const LogEntry& entry : capture.entries()) {
        if (entry.category == LogCategory::userAction) {
            EXPECT_EQ(entry.tag, std::optional<QString>(QStringLiteral("CreateNodeCubit")));
            EXPECT_EQ(entry.level, LogLevel::info);
            // An entry without data is compared as a default Json, so it fails against a case that
            // expects fields.
            lines.append({entry.message, entry.data.value_or(Json())});
        }
    }
    return lines;
}

const Node kParent = test::graphNode(QStringLiteral("sys1"), NodeType::system, {}, QStringLiteral("Cooling"));
const Node kPump = test::graphNode(QStringLiteral("item1"), NodeType::item, {}, QStringLiteral("Pump"));

// One operation with all it should leave behind. The label serves as test name and as failure
// text. Lines and calls are complete lists, so an extra log line or repository call fails the case
// as much as a missing one.
struct MutationCase {
    const char* label;
    std::function<QCoro::Task<void>(CreateNodeCubit&)> run;
    QList<UserActionLine> lines;
    QStringList calls;
};

class CreateNodeCubitTest : public ::testing::TestWithParam<MutationCase> {
protected:
    // Declared before the cubit, whose initialiser uses it.
    test::GraphStack stack;
    std::shared_ptr<CreateNodeCubit> cubit = stack.makeCreateNodeCubit();
};

// Each operation: its user-action lines (message and data), the repository call its use case makes, and
// Loading then Success.
TEST_P(CreateNodeCubitTest, LogsTheUserActionAndRunsItsUseCase) {
    const MutationCase& c = GetParam();
    // Connected before the operation starts, or the Loading state would be missed.
    CreateNodeStates recorder(*cubit);
    test::LogCapture capture;

    test::await(c.run(*cubit));

    const QList<UserActionLine> lines = userActions(capture);
    // Stops the test on a wrong count, because the loop reads both lists by the same index.
    ASSERT_EQ(lines.size(), c.lines.size()) << c.label;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].message, c.lines[i].message) << c.label;
        EXPECT_EQ(lines[i].data, c.lines[i].data) << c.label << " " << lines[i].data.dump();
    }
    EXPECT_EQ(stack.repository->calls, c.calls) << c.label;
    ASSERT_EQ(recorder.states.size(), 2) << c.label;
    EXPECT_TRUE(recorder.states[0].is<CreateNodeLoading>()) << c.label;
    EXPECT_TRUE(recorder.states[1].is<CreateNodeSuccess>()) << c.label;
}

const QString kOwner = test::kGraphOwner;

// The first case passes no id, so the call shows a generated one, 01hcopy0000000000000000001. The
// log data of a create names the parent but has no entityId, while the edit, delete and duplicate
// cases do carry one.
INSTANTIATE_TEST_SUITE_P(
    Operations, CreateNodeCubitTest,
    ::testing::Values(
        MutationCase{
            "create",
            [](CreateNodeCubit& c) { return c.createNode(QStringLiteral("Pump"), kParent, NodeType::item, kOwner); },
            {{QStringLiteral("Node created: \"Pump\" (NodeType.item)"),
              Json{{"action", "create"},
                   {"entity", "node"},
                   {"details",
                    Json{{"name", "Pump"}, {"type", "item"}, {"parentId", "sys1"}, {"parentName", "Cooling"}}}}}},
            {QStringLiteral("create 01hcopy0000000000000000001 \"Pump\" item under sys1 by ") + kOwner}},
        MutationCase{
            "create with its id",
            [](CreateNodeCubit& c) {
                // The id given by the caller reaches the repository unchanged.
                return c.createNode(QStringLiteral("Valve"), kParent, NodeType::subsystem, kOwner,
                                    QStringLiteral("given"));
            },
            {{QStringLiteral("Node created: \"Valve\" (NodeType.subsystem)"),
              Json{{"action", "create"},
                   {"entity", "node"},
                   {"details",
                    Json{{"name", "Valve"}, {"type", "subsystem"}, {"parentId", "sys1"}, {"parentName", "Cooling"}}}}}},
            {QStringLiteral("create given \"Valve\" subsystem under sys1 by ") + kOwner}},
        MutationCase{"edit",
                     [](CreateNodeCubit& c) { return c.editNode(kPump); },
                     {{QStringLiteral("Node edited: \"Pump\" (NodeType.item)"),
                       Json{{"action", "edit"},
                            {"entity", "node"},
                            {"entityId", "item1"},
                            {"details", Json{{"name", "Pump"}, {"type", "item"}}}}}},
                     {QStringLiteral("edit item1 \"Pump\"")}},
        MutationCase{"delete",
                     [](CreateNodeCubit& c) { return c.deleteNodeCascade(QStringLiteral("item1")); },
                     {{QStringLiteral("Node deleted (cascade)"),
                       Json{{"action", "delete"}, {"entity", "node"}, {"entityId", "item1"}}}},
                     {QStringLiteral("delete item1")}},
        MutationCase{"duplicate tree",
                     [](CreateNodeCubit& c) { return c.duplicateNodeTree(kPump); },
                     {{QStringLiteral("Node tree duplicated: \"Pump\" (NodeType.item)"),
                       Json{{"action", "duplicate"},
                            {"entity", "node"},
                            {"entityId", "item1"},
                            {"details", Json{{"name", "Pump"}, {"type", "item"}}}}}},
                     {QStringLiteral("duplicateTree item1")}},
        MutationCase{
            "duplicate one",
            [](CreateNodeCubit& c) -> QCoro::
                                       Task<void> {
                                           // This operation returns a result, so a small coroutine
                                           // awaits it to fit the Task<void> of the table. A
                                           // duplicate of one node runs as a create under the
                                           // parent: two user-action lines, duplicate then create,
                                           // but a single repository call, which carries the
                                           // source's id item1.
                                           auto task = c.duplicateNode(kParent, kPump);
                                           const FailureOr<Unit> result = co_await std::move(task);
                                           EXPECT_TRUE(result.isRight());
                                       },
            {{QStringLiteral("Node duplicated: \"Pump\" (NodeType.item)"),
              Json{{"action", "duplicate"},
                   {"entity", "node"},
                   {"entityId", "item1"},
                   {"details", Json{{"name", "Pump"}, {"type", "item"}, {"parentId", "sys1"}}}}},
             {QStringLiteral("Node created: \"Pump\" (NodeType.item)"),
              Json{{"action", "create"},
                   {"entity", "node"},
                   {"details",
                    Json{{"name", "Pump"}, {"type", "item"}, {"parentId", "sys1"}, {"parentName", "Cooling"}}}}}},
            {QStringLiteral("create item1 \"Pump\" item under sys1 by ") + kOwner}},
        MutationCase{
            "cut paste",
            [](CreateNodeCubit& c) -> QCoro::
                                       Task<void> {
                                           // With both flags true the log says cut-paste, and the
                                           // call shows delete=1 and children=1. The new name Pump
                                           // appears in the call but not in the log data.
                                           auto move =
                                               c.moveNodeTree(true, true, QStringLiteral("Pump"),
                                                              QStringLiteral("item1"), QStringLiteral("sys2"), kOwner);
                                           co_await std::move(move);
                                       },
            {{QStringLiteral("Node tree cut-paste: item1 -> sys2"),
              Json{{"action", "cut-paste"},
                   {"entity", "node"},
                   {"entityId", "item1"},
                   {"details", Json{{"targetParentId", "sys2"}, {"deleteOriginal", true}}}}}},
            {QStringLiteral("move item1 to sys2 by ") + kOwner + QStringLiteral(" delete=1 children=1 name=Pump")}},
        MutationCase{
            "copy paste",
            [](CreateNodeCubit& c) -> QCoro::
                                       Task<void> {
                                           // With both flags false the same method logs
                                           // copy-paste. A missing name is recorded as a dash.
                                           auto move =
                                               c.moveNodeTree(false, false, std::nullopt, QStringLiteral("item1"),
                                                              QStringLiteral("sys2"), kOwner);
                                           co_await std::move(move);
                                       },
            {{QStringLiteral("Node tree copy-paste: item1 -> sys2"),
              Json{{"action", "copy-paste"},
                   {"entity", "node"},
                   {"entityId", "item1"},
                   {"details", Json{{"targetParentId", "sys2"}, {"deleteOriginal", false}}}}}},
            {QStringLiteral("move item1 to sys2 by ") + kOwner + QStringLiteral(" delete=0 children=0 name=-")}}),
    [](const ::testing::TestParamInfo<MutationCase>& param) {
        // googletest accepts only letters, digits and underscores in parameter names, so "cut
        // paste" becomes cut_paste. Labels must stay distinct after this replacement, as names may
        // not repeat within the suite.
        std::string name = param.param.label;
        for (char& ch : name) {
            // The cast is needed because std::isalnum is undefined for negative values, which a
            // plain char can hold.
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

TEST(CreateNodeCubitFailureTest, AFailureBecomesAnErrorWithItsMessageEveryTime) {
    test::GraphStack stack;
    const std::shared_ptr<CreateNodeCubit> cubit = stack.makeCreateNodeCubit();
    CreateNodeStates recorder(*cubit);
    stack.repository->failing = kUnexpectedErrorMessage;

    // The same failure happens twice in a row. Four states are expected, Loading and Error for
    // each run, so the second error must be emitted although its message equals the first.
    test::await(cubit->deleteNodeCascade(QStringLiteral("item1")));
    test::await(cubit->deleteNodeCascade(QStringLiteral("item1")));

    ASSERT_EQ(recorder.states.size(), 4);
    EXPECT_TRUE(recorder.states[0].is<CreateNodeLoading>());
    ASSERT_TRUE(recorder.states[1].is<CreateNodeError>());
    EXPECT_EQ(recorder.states[1].as<CreateNodeError>()->message, kUnexpectedErrorMessage);
    EXPECT_TRUE(recorder.states[2].is<CreateNodeLoading>());
    EXPECT_EQ(recorder.states[3].as<CreateNodeError>()->message, kUnexpectedErrorMessage);
}

// Mutations are started without waiting, so two may run at once on one holder. Their outcomes reach the
// listeners one by one even when they are alike: each success reloads the tree, each failure is told.
TEST(CreateNodeCubitFailureTest, OverlappingMutationsReportEveryOutcome) {
    struct Case {
        const char* label;
        std::optional<QString> failing;
        bool success;
    };
    for (const Case& c : {Case{"two successes", std::nullopt, true},
                          Case{"two equal failures", QStringLiteral("Node not found"), false}}) {
        test::GraphStack stack;
        const std::shared_ptr<CreateNodeCubit> cubit = stack.makeCreateNodeCubit();
        CreateNodeStates recorder(*cubit);
        stack.repository->failing = c.failing;
        // Keeps both operations pending, so that the second starts before the first has an
        // outcome.
        stack.repository->holdMutations = true;

        // A QCoro task starts running when it is called, not when it is awaited, so both mutations
        // are under way before the release. The tasks are kept to be awaited afterwards, when all
        // outcomes are in.
        QCoro::Task<void> first = cubit->editNode(kPump);
        QCoro::Task<void> second = cubit->deleteNodeCascade(QStringLiteral("item1"));
        stack.repository->releaseMutations();
        test::await(std::move(first));
        test::await(std::move(second));

        const int outcomes = c.success
                                 ? recorder.count([](const CreateNodeState& s) { return s.is<CreateNodeSuccess>(); })
                                 : recorder.count([](const CreateNodeState& s) {
                                       // The pointer is null for any other state, so it is tested
                                       // before the message is read.
                                       const CreateNodeError* error = s.as<CreateNodeError>();
                                       return error != nullptr && error->message == QStringLiteral("Node not found");
                                   });
        EXPECT_EQ(outcomes, 2) << c.label;
        // The holder is already loading when the second mutation starts, so Loading is seen once
        // for two operations, while the outcomes are counted separately.
        EXPECT_EQ(recorder.count([](const CreateNodeState& s) { return s.is<CreateNodeLoading>(); }), 1) << c.label;
    }
}

// The paste hands back its own outcome besides emitting it.
TEST(CreateNodeCubitFailureTest, APasteReturnsItsOwnOutcome) {
    // An empty value lets the paste succeed, the other makes it fail. Each pass builds a new
    // stack, so no state carries over.
    for (const std::optional<QString>& failing :
         {std::optional<QString>(), std::optional<QString>(kUnexpectedErrorMessage)}) {
        test::GraphStack stack;
        const std::shared_ptr<CreateNodeCubit> cubit = stack.makeCreateNodeCubit();
        CreateNodeStates recorder(*cubit);
        stack.repository->failing = failing;

        const FailureOr<Unit> result = test::await(
            cubit->moveNodeTree(true, true, std::nullopt, QStringLiteral("item1"), QStringLiteral("sys2"), kOwner));

        ASSERT_EQ(recorder.states.size(), 2);
        EXPECT_TRUE(recorder.states[0].is<CreateNodeLoading>());
        if (failing) {
            ASSERT_TRUE(result.isLeft());
            EXPECT_EQ(result.left().errorMessage(), kUnexpectedErrorMessage);
            EXPECT_EQ(recorder.states[1].as<CreateNodeError>()->message, kUnexpectedErrorMessage);
        } else {
            EXPECT_TRUE(result.isRight());
            EXPECT_TRUE(recorder.states[1].is<CreateNodeSuccess>());
        }
    }
}

TEST(CreateNodeCubitFailureTest, AClosedHolderEmitsNothing) {
    test::GraphStack stack;
    const std::shared_ptr<CreateNodeCubit> cubit = stack.makeCreateNodeCubit();
    stack.repository->holdMutations = true;
    QCoro::Task<void> running = cubit->editNode(kPump);
    // Connected after the edit has started, so its Loading state isn't recorded. From here on a
    // recorded state could only come from the time around or after the close.
    CreateNodeStates recorder(*cubit);

    cubit->close();
    // Turned off so that the delete below isn't held; releasing then lets the pending edit finish
    // on the closed cubit.
    stack.repository->holdMutations = false;
    stack.repository->releaseMutations();
    test::await(std::move(running));
    // Covers the other case, an operation started after the close: it must still complete, and
    // without emitting.
    test::await(cubit->deleteNodeCascade(QStringLiteral("item1")));

    EXPECT_TRUE(recorder.states.isEmpty());
    // The state stays as it was at the close; neither the edit's nor the delete's outcome replaces
    // it.
    EXPECT_TRUE(cubit->state().is<CreateNodeLoading>());
}

TEST(CreateNodeStateTest, TextsNameTheStateAndErrorsDifferByMessage) {
    EXPECT_EQ(CreateNodeState().toString(), QStringLiteral("CreateNodeInitial()"));
    EXPECT_EQ(CreateNodeState(CreateNodeLoading{}).toString(), QStringLiteral("CreateNodeLoading()"));
    // The number inside a success or error state doesn't appear in its text.
    EXPECT_EQ(CreateNodeState(CreateNodeSuccess{3}).toString(), QStringLiteral("CreateNodeSuccess()"));
    EXPECT_EQ(CreateNodeState(CreateNodeError{QStringLiteral("boom"), 4}).toString(),
              QStringLiteral("CreateNodeError(message: boom)"));
    // Both errors carry the same number, so the message alone makes them differ.
    EXPECT_NE(CreateNodeState(CreateNodeError{QStringLiteral("x"), 1}),
              CreateNodeState(CreateNodeError{QStringLiteral("y"), 1}));
}

} // namespace
} // namespace tovrin
