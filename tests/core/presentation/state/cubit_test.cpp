// State holders: emission, equality, closing, the type name and the global observer hook.

#include "core/presentation/state/cubit.h"
#include "core/util/uncaught_error.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tovrin {
namespace {

// Drives holders of a counter and a flag and checks what reaches the stream, the stateChanged
// signal and the global observer. An emission changes the state and fires the signal at once,
// while stream listeners and the creation report wait for a later turn of the event loop, which is
// why tests drain the loop before comparing. The observer is shared by all holders, so the fixture
// installs a fresh recorder for each test and takes it out again afterwards.
struct CounterState {
    int value = 0;

    QString toString() const { return QStringLiteral("CounterState(value: %1)").arg(value); }
    bool operator==(const CounterState&) const = default;
};

class CounterCubit : public Cubit<CounterState> {
public:
    explicit CounterCubit(int start = 0, QObject* parent = nullptr) : Cubit(CounterState{start}, parent) {}

    // Throws StateError once the holder is closed, unlike the two ways below, which answer false.
    void set(int value) { emitState(CounterState{value}); }
    bool trySet(int value) { return safeEmit(CounterState{value}); }
    // The returned function may be kept longer than the holder; called after its destruction it
    // answers false.
    std::function<bool(CounterState)> setter() { return safeEmitter(); }
};

// A holder whose state is a plain bool: text forms of simple types need no toString of their own.
class FlagCubit : public Cubit<bool> {
public:
    FlagCubit() : Cubit(false) {}
    void raise() { emitState(true); }
};

// Writes every observer call as one line.
class RecordingObserver final : public CubitObserver {
public:
    void onCreate(const QString& typeName, const StateDescription& initialState) override {
        calls.push_back(QStringLiteral("create %1 %2").arg(typeName, initialState.text));
    }
    void onChange(const QString& typeName, const StateDescription& currentState,
                  const StateDescription& nextState) override {
        calls.push_back(QStringLiteral("change %1 %2 -> %3").arg(typeName, currentState.text, nextState.text));
    }
    void onError(const QString& typeName, std::exception_ptr error, const std::optional<QString>& stackTrace) override {
        // A dash stands for an absent stack trace, so the line always has the same number of
        // parts.
        calls.push_back(QStringLiteral("error %1 %2 %3")
                            .arg(typeName, describeException(error), stackTrace.value_or(QStringLiteral("-"))));
    }
    void onClose(const QString& typeName) override { calls.push_back(QStringLiteral("close %1").arg(typeName)); }

    std::vector<QString> calls;
};

class CubitTest : public ::testing::Test {
protected:
    // Has to happen before the test body builds a holder, since a holder built without an observer
    // never gets a creation report.
    void SetUp() override { CubitBase::setObserver(observer); }
    void TearDown() override {
        CubitBase::setObserver(nullptr);
        // Runs what the test left queued now, so that it cannot spill into the next test.
        test::drainEventLoop();
    }

    // Every state the stream delivers, as numbers.
    std::vector<int> received;
    Subscription listenTo(const CounterCubit& cubit) {
        // The listener writes into the fixture, which outlives the holders created in a test body.
        return cubit.stream().listen([this](const CounterState& state) { received.push_back(state.value); });
    }

    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
};

TEST_F(CubitTest, StatesReachTheStreamOnALaterTurnInOrder) {
    CounterCubit cubit;
    QSignalSpy changed(&cubit, &CubitBase::stateChanged);
    const Subscription subscription = listenTo(cubit);

    cubit.set(1);
    cubit.set(2);
    cubit.set(3);

    EXPECT_EQ(cubit.state().value, 3); // the state itself changes at once
    // The signal is direct, one per change, and needs no turn of the event loop.
    EXPECT_EQ(changed.count(), 3);
    EXPECT_TRUE(received.empty());
    test::drainEventLoop();
    EXPECT_EQ(received, (std::vector<int>{1, 2, 3}));
}

TEST_F(CubitTest, EqualStatesAreNotEmittedAgain) {
    struct Case {
        const char* name;
        std::vector<int> emitted;
        std::vector<int> delivered;
    };
    // An emission is compared with the current state, except for the very first one. Starting from
    // 0, the sequence 0, 0, 1 delivers 0 and 1: the first 0 passes although it equals the initial
    // state, the second is dropped. After 5 the next 0 is a real change, and only its repeat is
    // dropped.
    const std::vector<Case> cases = {
        {"repeat of the last state", {1, 1, 2, 2, 2, 1}, {1, 2, 1}},
        {"first emission equal to the initial state still goes out", {0, 0, 1}, {0, 1}},
        {"back to the initial state after a change", {5, 0, 0}, {5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list belongs to the fixture and would otherwise carry over states from the previous
        // case.
        received.clear();
        CounterCubit cubit(0);
        QSignalSpy changed(&cubit, &CubitBase::stateChanged);
        const Subscription subscription = listenTo(cubit);
        for (int value : c.emitted) {
            cubit.set(value);
        }
        test::drainEventLoop();
        EXPECT_EQ(received, c.delivered);
        // Dropped states must be missing from the signal as well as from the stream.
        EXPECT_EQ(changed.count(), static_cast<int>(c.delivered.size()));
    }
}

TEST_F(CubitTest, SafeEmitAfterCloseReturnsFalseAndReachesNoOne) {
    CounterCubit cubit;
    bool done = false;
    const Subscription subscription = cubit.stream().listen(
        [this](const CounterState& state) { received.push_back(state.value); }, {}, [&] { done = true; });
    EXPECT_TRUE(cubit.trySet(1));
    EXPECT_TRUE(cubit.trySet(1)); // dropped as equal, but the holder was open
    cubit.close();
    // The first change has already brought out the creation report, so from here on the list holds
    // only what happens after the close.
    observer->calls.clear();

    EXPECT_FALSE(cubit.trySet(2));
    EXPECT_FALSE(cubit.setter()(CounterState{3}));

    // The 1 emitted before the close is still queued; closing lets it arrive before the stream
    // reports done.
    test::drainEventLoop();
    EXPECT_EQ(cubit.state().value, 1);
    EXPECT_EQ(received, (std::vector<int>{1}));
    EXPECT_TRUE(done);
    EXPECT_TRUE(observer->calls.empty());
}

TEST_F(CubitTest, EmitAfterCloseThrowsAndIsReportedAsAnError) {
    CounterCubit cubit;
    // Lets the creation report go out first, so that clearing the list below removes it.
    test::drainEventLoop();
    cubit.close();
    observer->calls.clear();

    EXPECT_THROW(cubit.set(1), StateError);
    // The failed emission is both thrown to the caller and told to the observer, here without a
    // stack trace.
    EXPECT_EQ(observer->calls, (std::vector<QString>{
                                   QStringLiteral("error CounterCubit Cannot emit new states after calling close -")}));
}

TEST_F(CubitTest, ObserverSeesTheWholeLifeUnderTheDerivedTypeName) {
    auto cubit = std::make_unique<CounterCubit>(7);
    EXPECT_TRUE(observer->calls.empty()); // creation is reported once the constructor is long done
    test::drainEventLoop();
    // While the base constructor runs, the object's dynamic type is still the base, so the derived
    // name can only be read later.
    EXPECT_EQ(cubit->typeName(), QStringLiteral("CounterCubit"));

    cubit->set(8);
    cubit->addError(std::make_exception_ptr(std::runtime_error("disk full")), QStringLiteral("#0 save()"));
    cubit->close();
    // A repeated close and the destruction of a closed holder add no further line; the list below
    // has a single close.
    cubit->close();
    cubit.reset();

    EXPECT_EQ(observer->calls,
              (std::vector<QString>{
                  QStringLiteral("create CounterCubit CounterState(value: 7)"),
                  QStringLiteral("change CounterCubit CounterState(value: 7) -> CounterState(value: 8)"),
                  QStringLiteral("error CounterCubit disk full #0 save()"),
                  QStringLiteral("close CounterCubit"),
              }));
}

TEST_F(CubitTest, CreationIsReportedBeforeAChangeInTheSameTurn) {
    CounterCubit cubit(1);
    // No turn has passed yet, so this change has to bring out the waiting creation report first,
    // with the initial value 1 and not the new 2.
    cubit.set(2);
    test::drainEventLoop();
    EXPECT_EQ(observer->calls,
              (std::vector<QString>{
                  QStringLiteral("create CounterCubit CounterState(value: 1)"),
                  QStringLiteral("change CounterCubit CounterState(value: 1) -> CounterState(value: 2)"),
              }));
}

TEST_F(CubitTest, HoldersBuiltBeforeTheObserverAreSeenOnlyFromTheirFirstChange) {
    CubitBase::setObserver(nullptr);
    FlagCubit cubit;
    // Back in place before the first turn, which shows that an observer must be there at
    // construction and not merely when the report would be due.
    CubitBase::setObserver(observer);
    test::drainEventLoop();
    cubit.raise();
    EXPECT_EQ(observer->calls, (std::vector<QString>{QStringLiteral("change FlagCubit false -> true")}));
}

TEST_F(CubitTest, DestroyingAnOpenHolderReportsTheCloseAndEndsItsStream) {
    bool done = false;
    auto cubit = std::make_unique<CounterCubit>();
    const Subscription subscription = cubit->stream().listen([](const CounterState&) {}, {}, [&] { done = true; });
    // Gets the creation reported; a holder destroyed before that would report no close either.
    test::drainEventLoop();
    cubit.reset();
    // The end of the stream is also delivered on a later turn, after the holder itself is gone.
    test::drainEventLoop();
    EXPECT_TRUE(done);
    EXPECT_EQ(observer->calls, (std::vector<QString>{QStringLiteral("create CounterCubit CounterState(value: 0)"),
                                                     QStringLiteral("close CounterCubit")}));
}

TEST_F(CubitTest, AHolderGoneBeforeItsFirstTurnIsNeverReported) {
    auto cubit = std::make_unique<CounterCubit>();
    const auto setter = cubit->setter();
    // With its creation still unreported, the holder leaves neither a create nor a close line.
    cubit.reset();
    test::drainEventLoop();
    EXPECT_TRUE(observer->calls.empty());
    EXPECT_FALSE(setter(CounterState{1}));
}

TEST_F(CubitTest, AThrowingObserverDoesNotStopTheEmission) {
    // Fails in each hook this test triggers, so each failure has to be passed on without
    // disturbing the holder.
    class ThrowingObserver final : public CubitObserver {
    public:
        void onCreate(const QString&, const StateDescription&) override { throw std::runtime_error("create"); }
        void onChange(const QString&, const StateDescription&, const StateDescription&) override {
            throw std::runtime_error("change");
        }
        void onError(const QString&, std::exception_ptr, const std::optional<QString>&) override {}
        void onClose(const QString&) override { throw std::runtime_error("close"); }
    };
    std::vector<QString> uncaught;
    setUncaughtErrorHandler(
        [&](std::exception_ptr error, const QString&) { uncaught.push_back(describeException(error)); });
    // Replaces the fixture's recorder for this test; TearDown removes it.
    CubitBase::setObserver(std::make_shared<ThrowingObserver>());

    CounterCubit cubit;
    const Subscription subscription = listenTo(cubit);
    cubit.set(4);
    cubit.close();
    test::drainEventLoop();
    // The handler refers to a local list, so it has to be taken out before the test returns.
    setUncaughtErrorHandler({});

    EXPECT_EQ(received, (std::vector<int>{4}));
    EXPECT_TRUE(cubit.isClosed());
    // The creation report comes out with the change, which puts its exception first.
    EXPECT_EQ(uncaught,
              (std::vector<QString>{QStringLiteral("create"), QStringLiteral("change"), QStringLiteral("close")}));
}

TEST(StateDescriptionTest, NamesAndTextsOfStates) {
    // A state with its own toString is described by it; the simple types below get a built-in
    // text, with bool written as a word and strings unquoted.
    EXPECT_EQ(describeState(CounterState{3}),
              (StateDescription{QStringLiteral("CounterState"), QStringLiteral("CounterState(value: 3)")}));
    EXPECT_EQ(describeState(true), (StateDescription{QStringLiteral("bool"), QStringLiteral("true")}));
    EXPECT_EQ(describeState(42), (StateDescription{QStringLiteral("int"), QStringLiteral("42")}));
    EXPECT_EQ(describeState(QStringLiteral("ready")),
              (StateDescription{QStringLiteral("QString"), QStringLiteral("ready")}));
}

} // namespace
} // namespace tovrin
