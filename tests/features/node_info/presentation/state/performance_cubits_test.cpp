/*
 * Drives the two cubits behind the performance tab: one that loads and changes a node's parameters
 * and their values, and one that tracks what is being edited. The data cubit runs on a test stack
 * whose repository notes its calls and can be told to fail or to hold back answers. Tests seed
 * storage, load the node, act, and then compare the emitted states, the repository calls, the
 * stored rows and the log. Changes to parameters and values need a loaded node, so most tests load
 * first. The edit cubit is checked on its own, without storage.
 */
#include "features/node_info/performance_test_stack.h"
#include "features/node_info/presentation/state/performance_data_cubit.h"
#include "features/node_info/presentation/state/performance_edit_cubit.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <QObject>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace tovrin {

// GoogleTest finds this through argument-dependent lookup, so it has to stand in the namespace of
// the state type and not in the unnamed one below. Failed comparisons then print the state's text.
inline void PrintTo(const PerformanceDataState& state, std::ostream* os) {
    *os << state.toString().toStdString();
}
inline void PrintTo(const PerformanceEditState& state, std::ostream* os) {
    *os << state.toString().toStdString();
}

namespace {

using test::NodeInfoStack;
using test::paddedId;

// Shared setup for the data cubit tests. Every state change is appended to states, repository
// calls and log lines are captured, and the helpers reduce the current state to plain names and
// values for comparison.
class PerformanceDataCubitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Connected after construction, so the initial state is not in the list, just the changes
        // that follow it.
        stateWatch = QObject::connect(cubit.get(), &CubitBase::stateChanged, cubit.get(),
                                      [this] { states.append(cubit->state()); });
    }
    void TearDown() override {
        // The connected lambda appends to states, a member declared after cubit and therefore
        // destroyed before it. Disconnecting first keeps closing and destruction from reaching the
        // list.
        QObject::disconnect(stateWatch);
        cubit->close();
    }

    // When the state is of another kind this records a failure and hands back an empty value, so
    // the calling test carries on to its other checks without following a null pointer.
    const PerformanceDataLoaded& loaded() const {
        const auto* state = cubit->state().as<PerformanceDataLoaded>();
        EXPECT_NE(state, nullptr) << cubit->state().toString().toStdString();
        static const PerformanceDataLoaded kNone;
        return state != nullptr ? *state : kNone;
    }
    QStringList shownNames() const {
        QStringList names;
        for (const PerformanceParameter& parameter : loaded().parameters) {
            names << parameter.name();
        }
        return names;
    }
    // Values of the selected parameter, in the order the state holds them, which is newest first.
    QStringList shownLatest() const {
        QStringList values;
        for (const PerformanceValue& value : loaded().latestValues) {
            values << value.value();
        }
        return values;
    }
    // Three parameters; Flow has four values, Noise one, Pressure none.
    void seedThree() {
        // The last argument is the sort order, which puts the list in the order Flow, Pressure,
        // Noise, at indexes 0, 1 and 2.
        flow = stack.storeParameter(QStringLiteral("flow"), QStringLiteral("Flow"), 0);
        pressure = stack.storeParameter(QStringLiteral("pressure"), QStringLiteral("Pressure"), 1);
        noise = stack.storeParameter(QStringLiteral("noise"), QStringLiteral("Noise"), 2);
        // The rising last argument sets the age, so v4 is Flow's newest. Three newest values are
        // therefore 13, 12 and 11, and the 10 of v1 falls outside.
        stack.storeValue(QStringLiteral("v1"), flow, QStringLiteral("10"), 1);
        stack.storeValue(QStringLiteral("v2"), flow, QStringLiteral("11"), 2);
        stack.storeValue(QStringLiteral("v3"), flow, QStringLiteral("12"), 3);
        stack.storeValue(QStringLiteral("v4"), flow, QStringLiteral("13"), 4);
        stack.storeValue(QStringLiteral("v5"), noise, QStringLiteral("70 dB"), 5);
    }
    void load() {
        // Loads and then forgets the calls and states of that load, so a test sees just what its
        // own action causes. The log is not emptied.
        test::await(cubit->loadData(stack.node()));
        stack.repository->calls.clear();
        states.clear();
    }
    QList<LogEntry> userActions() const {
        QList<LogEntry> actions;
        // The capture also holds the lines about loading and failures, so user actions are picked
        // out by category.
        for (const LogEntry& entry : logs.entries()) {
            if (entry.category == LogCategory::userAction) {
                actions.append(entry);
            }
        }
        return actions;
    }

    // Members are built in declaration order: the log capture comes first so it is in place for
    // the rest, and the stack comes before the cubit that is made from it.
    test::LogCapture logs;
    test::PerformanceTestStack stack;
    std::shared_ptr<PerformanceDataCubit> cubit = stack.makeCubit();
    QList<PerformanceDataState> states;
    QMetaObject::Connection stateWatch;
    // Placeholders with empty texts, since the type is built here from a full set of arguments;
    // seedThree replaces them. The next two copy this one, so it has to be declared first.
    PerformanceParameter flow{{}, {}, {}, {}, 0, test::NodeInfoStack::kSeedTime, test::NodeInfoStack::kSeedTime};
    PerformanceParameter pressure = flow;
    PerformanceParameter noise = flow;
};

// One query for the list, then the selected one's three newest and every parameter's newest; a
// parameter without values has no entry.
TEST_F(PerformanceDataCubitTest, ALoadShowsTheListThenTheNewestValues) {
    seedThree();

    test::await(cubit->loadData(stack.node()));

    // Stops the test here if there are too few states, because the next lines index into them.
    ASSERT_GE(states.size(), 2);
    EXPECT_TRUE(states[0].is<PerformanceDataLoading>());
    // The list is shown before any value has arrived: index 0 is selected and both value
    // collections are still empty.
    EXPECT_EQ((PerformanceDataState(PerformanceDataLoaded{{flow, pressure, noise}, 0, {}, {}})), states[1]);
    EXPECT_EQ(cubit->nodeId(), std::optional<QString>(stack.node()));
    EXPECT_EQ(shownNames(), (QStringList{QStringLiteral("Flow"), QStringLiteral("Pressure"), QStringLiteral("Noise")}));
    EXPECT_EQ(loaded().selectedIndex, 0);
    EXPECT_EQ(shownLatest(), (QStringList{QStringLiteral("13"), QStringLiteral("12"), QStringLiteral("11")}));
    EXPECT_EQ(loaded().allLatestValues,
              (QMap<QString, QString>{{flow.id(), QStringLiteral("13")}, {noise.id(), QStringLiteral("70 dB")}}));
    EXPECT_EQ(stack.repository->calls.count(QStringLiteral("parameters")), 1);
    // A noted call ends in the number of values asked for. One query for a single value per
    // parameter makes three, and the selected parameter's query for three values makes one.
    EXPECT_EQ(stack.repository->calls.filter(QStringLiteral(" 1")).size(), 3);
    EXPECT_EQ(stack.repository->calls.filter(QStringLiteral(" 3")).size(), 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("loadData: nodeId=") + stack.node()).size(), 1);
}

TEST_F(PerformanceDataCubitTest, ANodeWithoutParametersLoadsEmptyAndAsksForNoValues) {
    test::await(cubit->loadData(stack.node()));

    EXPECT_EQ(cubit->state(), (PerformanceDataState(PerformanceDataLoaded{})));
    // With no parameter to select or look up, the list query is the sole call.
    EXPECT_EQ(stack.repository->calls, QStringList{QStringLiteral("parameters")});
}

TEST_F(PerformanceDataCubitTest, AFailedLoadShowsItsMessage) {
    stack.repository->loadFailing = QStringLiteral("Unexpected error occurred");

    test::await(cubit->loadData(stack.node()));

    EXPECT_EQ(cubit->state(),
              (PerformanceDataState(PerformanceDataError{QStringLiteral("Unexpected error occurred")})));
}

// A parameter whose newest value cannot be read is left out; the others are shown.
TEST_F(PerformanceDataCubitTest, AFailedNewestValueLeavesOnlyThatParameterOut) {
    seedThree();
    // Noise is not the selected parameter, so the failure hits its single newest value and not the
    // list for Flow.
    stack.repository->latestFailingFor = noise.id();

    test::await(cubit->loadData(stack.node()));

    // Pressure is missing because it has no values and Noise because its read failed; the state
    // itself stays loaded.
    EXPECT_EQ(loaded().allLatestValues, (QMap<QString, QString>{{flow.id(), QStringLiteral("13")}}));
    const QList<LogEntry> failed = logs.withMessage(QStringLiteral("Failed to load latest for ") + noise.id() +
                                                    QStringLiteral(": values unreadable"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].level, LogLevel::error);
}

TEST_F(PerformanceDataCubitTest, SelectingLoadsThatParametersNewestAndIgnoresIndexesOutsideTheList) {
    seedThree();
    load();

    test::await(cubit->selectParameter(2));

    // Two states per selection: the first moves the index and empties the values, so Flow's are
    // not shown under Noise, and the second brings Noise's own.
    ASSERT_EQ(states.size(), 2);
    EXPECT_EQ(states[0].as<PerformanceDataLoaded>()->selectedIndex, 2);
    EXPECT_TRUE(states[0].as<PerformanceDataLoaded>()->latestValues.isEmpty());
    EXPECT_EQ(shownLatest(), QStringList{QStringLiteral("70 dB")});
    // One query, for the selected parameter. The newest values of the whole list are not read
    // again.
    EXPECT_EQ(stack.repository->calls, QStringList{QStringLiteral("latest ") + noise.id() + QStringLiteral(" 3")});

    // The list has indexes 0 to 2, so 3 is the first one past its end. Neither call emits a state,
    // and the count stays at 2.
    for (const int outside : {-1, 3}) {
        test::await(cubit->selectParameter(outside));
    }
    EXPECT_EQ(states.size(), 2);
}

// The new parameter takes the given sort order, the list is reloaded and the new one (the last) is
// selected; the user-action line comes first, with the node and the name.
TEST_F(PerformanceDataCubitTest, AnAddedParameterIsSelected) {
    seedThree();
    load();

    const FailureOr<Unit> result = test::await(cubit->addParameter(QStringLiteral("Voltage"), 3, stack.owner()));

    EXPECT_TRUE(result.isRight());
    EXPECT_EQ(shownNames().last(), QStringLiteral("Voltage"));
    // Three parameters were there before, so the new one sits at index 3.
    EXPECT_EQ(loaded().selectedIndex, 3);
    EXPECT_EQ(stack.storedNames().last(), QStringLiteral("Voltage@3"));
    // The write has to come before the list query, or the reloaded list would lack the new
    // parameter.
    EXPECT_EQ(stack.repository->calls.first(), QStringLiteral("create Voltage@3"));
    const QList<LogEntry> actions = userActions();
    // Loading is not logged as a user action, so the creation is the single entry.
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0].message, QStringLiteral("Performance parameter created"));
    EXPECT_EQ(actions[0].tag, std::optional<QString>(QStringLiteral("PerformanceDataCubit")));
    EXPECT_EQ(actions[0].level, LogLevel::info);
    EXPECT_EQ(*actions[0].data, (Json{{"action", "create"},
                                      {"entity", "performanceParameter"},
                                      {"details", Json{{"nodeId", stack.node()}, {"name", "Voltage"}}}}));
    EXPECT_EQ(logs.withMessage(QStringLiteral("addParameter: name=Voltage, nodeId=") + stack.node()).size(), 1);
}

TEST_F(PerformanceDataCubitTest, RenamingAndDeletingReturnTheSelectionToTheFirst) {
    seedThree();
    load();
    // Moves the selection off index 0, so that its return there after the rename can be seen.
    test::await(cubit->selectParameter(2));

    EXPECT_TRUE(test::await(cubit->updateParameter(QStringLiteral("Sound"), noise.id())).isRight());
    test::drainEventLoop();

    EXPECT_EQ(shownNames(), (QStringList{QStringLiteral("Flow"), QStringLiteral("Pressure"), QStringLiteral("Sound")}));
    EXPECT_EQ(loaded().selectedIndex, 0);
    // Guards the calls to last() below, which need a list that is not empty.
    ASSERT_FALSE(userActions().isEmpty());
    EXPECT_EQ(*userActions().last().data, (Json{{"action", "edit"},
                                                {"entity", "performanceParameter"},
                                                {"entityId", noise.id()},
                                                {"details", Json{{"newName", "Sound"}}}}));
    EXPECT_EQ(userActions().last().message, QStringLiteral("Performance parameter updated"));

    // The rename left the selection at 0, so it is moved again before the deletion is checked.
    test::await(cubit->selectParameter(1));
    EXPECT_TRUE(test::await(cubit->deleteParameter(flow.id())).isRight());
    test::drainEventLoop();

    EXPECT_EQ(shownNames(), (QStringList{QStringLiteral("Pressure"), QStringLiteral("Sound")}));
    EXPECT_EQ(loaded().selectedIndex, 0);
    EXPECT_EQ(userActions().last().message, QStringLiteral("Performance parameter deleted"));
    EXPECT_EQ(*userActions().last().data,
              (Json{{"action", "delete"}, {"entity", "performanceParameter"}, {"entityId", flow.id()}}));
    EXPECT_EQ(logs.withMessage(QStringLiteral("deleteParameter: parameterId=") + flow.id()).size(), 1);
    // Deleting Flow takes its four values along: of the five seeded rows, v5 of Noise remains.
    EXPECT_EQ(stack.storage.count(QStringLiteral("performance_values")), 1);
}

// The values of a parameter that is no longer selected when they arrive are not shown for the one that is.
TEST_F(PerformanceDataCubitTest, NewestValuesArrivingAfterAnotherSelectionAreDropped) {
    seedThree();
    load();
    // From here on, queries for newest values wait until the test releases them, oldest first.
    stack.repository->holdLatest = true;

    // A QCoro task starts running when it is called, so both selections have their query waiting
    // before either is awaited, Noise's ahead of Flow's.
    QCoro::Task<void> toNoise = cubit->selectParameter(2);
    QCoro::Task<void> toFlow = cubit->selectParameter(0);
    // Answers Noise's query while Flow is already selected. The late values have to be discarded,
    // which leaves the shown list empty.
    stack.repository->releaseOldestLatest();
    test::await(std::move(toNoise));
    EXPECT_EQ(loaded().selectedIndex, 0);
    EXPECT_TRUE(shownLatest().isEmpty());

    // Answers Flow's query, which still matches the selection, so its values appear.
    stack.repository->releaseOldestLatest();
    test::await(std::move(toFlow));
    EXPECT_EQ(shownLatest(), (QStringList{QStringLiteral("13"), QStringLiteral("12"), QStringLiteral("11")}));
    // Checks the states in between as well, not just the last one: no recorded state may pair one
    // parameter's values with another's selection.
    for (const PerformanceDataState& state : states) {
        const auto* shown = state.as<PerformanceDataLoaded>();
        ASSERT_NE(shown, nullptr);
        for (const PerformanceValue& value : shown->latestValues) {
            EXPECT_EQ(value.parameterId(), shown->parameters.at(shown->selectedIndex).id());
        }
    }
}

// A new value refreshes the newest values without reloading the list or moving the selection.
TEST_F(PerformanceDataCubitTest, AnAddedValueRefreshesOnlyTheNewestValues) {
    seedThree();
    load();
    // Pressure has no values and is not the first entry, so both the new value and an unwanted
    // jump of the selection to 0 would show.
    test::await(cubit->selectParameter(1));
    // Selecting emitted states and made a query of its own; both records are emptied so that they
    // cover the added value alone.
    states.clear();
    stack.repository->calls.clear();

    EXPECT_TRUE(test::await(cubit->addValue(pressure.id(), stack.owner(), QStringLiteral("230 V"))).isRight());

    EXPECT_EQ(loaded().selectedIndex, 1);
    EXPECT_EQ(shownLatest(), QStringList{QStringLiteral("230 V")});
    EXPECT_EQ(loaded().allLatestValues.value(pressure.id()), QStringLiteral("230 V"));
    EXPECT_FALSE(stack.repository->calls.contains(QStringLiteral("parameters")));
    // No loading state may appear in between, as that would take the list off the screen while the
    // values are refreshed.
    for (const PerformanceDataState& state : states) {
        EXPECT_TRUE(state.is<PerformanceDataLoaded>());
    }
    EXPECT_EQ(*userActions().last().data,
              (Json{{"action", "create"},
                    {"entity", "performanceValue"},
                    {"details", Json{{"parameterId", pressure.id()}, {"value", "230 V"}}}}));
    EXPECT_EQ(
        logs.withMessage(QStringLiteral("addValue: parameterId=") + pressure.id() + QStringLiteral(", value=230 V"))
            .size(),
        1);
}

// Each change that fails hands its failure back (for the tab to show), logs it, and leaves the list as
// it was.
TEST_F(PerformanceDataCubitTest, FailedChangesAreHandedBackAndLogged) {
    // One failing change: arrange makes the repository fail, act runs the operation, and logged is
    // the exact line expected for it.
    struct Case {
        const char* label;
        std::function<void(test::ScriptedPerformanceRepository&)> arrange;
        std::function<QCoro::Task<FailureOr<Unit>>(PerformanceDataCubit&, const PerformanceParameter&, QString)> act;
        QString logged;
    };
    const QList<Case> cases = {
        {"create", [](auto& repo) { repo.createFailing = QStringLiteral("disk full"); },
         [](PerformanceDataCubit& c, const PerformanceParameter&, QString user) {
             return c.addParameter(QStringLiteral("Voltage"), 3, user);
         },
         QStringLiteral("Failed to create parameter: disk full")},
        {"rename", [](auto& repo) { repo.updateFailing = QStringLiteral("disk full"); },
         [](PerformanceDataCubit& c, const PerformanceParameter& p, QString) {
             return c.updateParameter(QStringLiteral("Sound"), p.id());
         },
         QStringLiteral("Failed to update parameter: disk full")},
        {"delete", [](auto& repo) { repo.deleteFailing = QStringLiteral("disk full"); },
         [](PerformanceDataCubit& c, const PerformanceParameter& p, QString) { return c.deleteParameter(p.id()); },
         QStringLiteral("Failed to delete parameter: disk full")},
        {"value", [](auto& repo) { repo.valueFailing = QStringLiteral("disk full"); },
         [](PerformanceDataCubit& c, const PerformanceParameter& p, QString user) {
             return c.addValue(p.id(), user, QStringLiteral("230 V"));
         },
         QStringLiteral("Failed to create value: disk full")},
    };
    seedThree();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The repository is shared by the cases, so the failure set by the previous one has to be
        // removed before loading again.
        test::PerformanceTestStack::clearFailures(*stack.repository);
        load();
        // Taken after loading, so the later comparison covers the list, the selection and the
        // values together.
        const PerformanceDataState before = cubit->state();
        c.arrange(*stack.repository);

        // Noise is the target of the rename, the deletion and the new value; the creation ignores
        // it.
        const FailureOr<Unit> result = test::await(c.act(*cubit, noise, stack.owner()));
        test::drainEventLoop();

        // The failure side is read next, so the test stops here if the change succeeded.
        ASSERT_TRUE(result.isLeft());
        EXPECT_EQ(result.left().errorMessage(), QStringLiteral("disk full"));
        EXPECT_EQ(cubit->state(), before);
        const QList<LogEntry> failed = logs.withMessage(c.logged);
        // The log keeps growing over the cases, but each expected line has its own wording, so one
        // match is still the right count.
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed[0].level, LogLevel::error);
    }
}

// Before any load there is no node to change: nothing is written and nothing reported.
TEST_F(PerformanceDataCubitTest, ChangesDoNothingBeforeANodeIsLoaded) {
    // The parameters do exist in storage, so what holds the changes back is that no node was
    // loaded, not an unknown id.
    seedThree();

    // Doing nothing counts as success: the caller gets the right side and has no failure to show.
    EXPECT_TRUE(test::await(cubit->addParameter(QStringLiteral("Voltage"), 3, stack.owner())).isRight());
    EXPECT_TRUE(test::await(cubit->updateParameter(QStringLiteral("Sound"), noise.id())).isRight());
    EXPECT_TRUE(test::await(cubit->deleteParameter(noise.id())).isRight());
    EXPECT_TRUE(test::await(cubit->addValue(noise.id(), stack.owner(), QStringLiteral("1"))).isRight());

    // Seeding goes past the noted calls, so an empty list means that the four changes never
    // reached the repository.
    EXPECT_TRUE(stack.repository->calls.isEmpty());
    EXPECT_TRUE(userActions().isEmpty());
    EXPECT_TRUE(cubit->state().is<PerformanceDataInitial>());
}

TEST(PerformanceEditCubitTest, EachOperationEmitsItsState) {
    PerformanceEditCubit cubit;
    EXPECT_TRUE(cubit.state().is<PerformanceEditIdle>());

    cubit.startAddingParameter();
    EXPECT_TRUE(cubit.state().is<PerformanceEditAddingParameter>());
    // An edit can start straight from another one, with no return to idle in between; the new
    // state replaces the old one.
    cubit.startEditingName(QStringLiteral("p1"));
    EXPECT_EQ(cubit.state(), PerformanceEditState(PerformanceEditEditingName{QStringLiteral("p1")}));
    EXPECT_EQ(cubit.state().parameterId(), std::optional<QString>(QStringLiteral("p1")));
    cubit.startEditingValue(QStringLiteral("p2"));
    EXPECT_EQ(cubit.state(), PerformanceEditState(PerformanceEditEditingValue{QStringLiteral("p2")}));
    // The same parameter id does not make two states equal; the kind of edit counts too.
    EXPECT_NE(PerformanceEditState(PerformanceEditEditingValue{QStringLiteral("p2")}),
              PerformanceEditState(PerformanceEditEditingName{QStringLiteral("p2")}));
    cubit.resetToIdle();
    EXPECT_TRUE(cubit.state().is<PerformanceEditIdle>());
    // Idle concerns no parameter, so the id last edited, p2, is gone as well.
    EXPECT_EQ(cubit.state().parameterId(), std::nullopt);
    cubit.close();
}

} // namespace
} // namespace tovrin
