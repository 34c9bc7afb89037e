/*
 * Tests the holders behind a node's details: loading, reordering, creating and copying rows, and
 * the states and log lines they produce on the way. A scripted repository sits between the general
 * data holder and the real storage; it can fail, wait or answer with given rows, and it notes
 * every write. The fixture collects each emitted state in `states`, while rows are seeded and read
 * back directly from the storage, so the counts in the script reflect the holder's own calls.
 * Tests usually await a call, drain the event loop and then compare. Tests of remarks, maintenance
 * data and performance parameters build their own holders on the same stack.
 */
#include "core/util/completer.h"
#include "features/node_info/domain/usecases/create_general_data.h"
#include "features/node_info/domain/usecases/create_performance_parameter.h"
#include "features/node_info/domain/usecases/create_performance_value.h"
#include "features/node_info/domain/usecases/delete_general_data.h"
#include "features/node_info/domain/usecases/delete_performance_parameter.h"
#include "features/node_info/domain/usecases/duplicate_general_data.h"
#include "features/node_info/domain/usecases/duplicate_maintenance_data.h"
#include "features/node_info/domain/usecases/duplicate_remark.h"
#include "features/node_info/domain/usecases/load_general_data.h"
#include "features/node_info/domain/usecases/load_latest_performance_values.h"
#include "features/node_info/domain/usecases/load_maintenance_data.h"
#include "features/node_info/domain/usecases/load_performance_parameters.h"
#include "features/node_info/domain/usecases/load_remarks.h"
#include "features/node_info/domain/usecases/update_general_data.h"
#include "features/node_info/domain/usecases/update_performance_parameter.h"
#include "features/node_info/node_info_repository_stack.h"
#include "features/node_info/presentation/state/general_data_cubit.h"
#include "features/node_info/presentation/state/maintenance_data_cubit.h"
#include "features/node_info/presentation/state/performance_data_cubit.h"
#include "features/node_info/presentation/state/remarks_cubit.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/sequential_id_generator.h"

#include <QObject>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <ostream>
#include <stdexcept>

namespace tovrin {

// Lets a failed comparison print the state's text. It has to stand in the namespace of
// GeneralDataState, outside the unnamed one below, because the test library finds it by looking in
// the namespace of the printed type.
inline void PrintTo(const GeneralDataState& state, std::ostream* os) {
    *os << state.toString().toStdString();
}

namespace {

using namespace std::chrono_literals;
using test::NodeInfoRepositoryStack;
using test::paddedId;

// The real nameplate storage, with failures and waits the test asks for. `loadAnswer` replaces what
// a load finds; while `holdLoads` is set a load waits until releaseLoads(). Every write is noted in
// `writes` ("create <key>", "update <key>@<sort order>", "delete <id>").
class ScriptedGeneralDataRepository final : public GeneralDataRepository {
public:
    explicit ScriptedGeneralDataRepository(std::shared_ptr<GeneralDataRepository> inner) : m_inner(std::move(inner)) {}

    // Message with which every load fails while it is set; without a value loads go on as usual.
    std::optional<QString> loadFailing;
    // Message with which every create fails while it is set. It is checked before `failingKey`, so
    // it wins when both are set.
    std::optional<QString> createFailing;
    // Creating a row with this key fails.
    std::optional<QString> failingKey;
    std::optional<QList<GeneralData>> loadAnswer;
    bool holdLoads = false;
    // Counts a load as it starts, so loads that are held or that fail are included.
    int loads = 0;
    QStringList writes;

    // The id is taken by value because the coroutine may be suspended for long, and a reference
    // could outlive the caller's string.
    QCoro::Task<FailureOr<QList<GeneralData>>> getGeneralDataListByNodeId(QString nodeId) override {
        ++loads;
        // Both are copied before the wait, so a held load answers with what was set when it began.
        // A failure goes before a given answer, and the storage is asked only when neither is set.
        const std::optional<QString> failure = loadFailing;
        const std::optional<QList<GeneralData>> answer = loadAnswer;
        if (holdLoads) {
            Completer<void> gate;
            // The queue keeps a copy that completes the same future, which is how releaseLoads()
            // can end a wait that started here.
            m_gates.push_back(gate);
            auto wait = gate.future();
            co_await std::move(wait);
        }
        if (failure) {
            co_return Left(Failure(*failure));
        }
        if (answer) {
            co_return Right(*answer);
        }
        auto inner = m_inner->getGeneralDataListByNodeId(nodeId);
        co_return co_await std::move(inner);
    }
    QCoro::Task<FailureOr<qint64>> createGeneralData(GeneralData generalData) override {
        // Noted before the failure checks, so a create that fails is listed as well.
        writes << QStringLiteral("create ") + generalData.key();
        if (createFailing) {
            co_return Left(Failure(*createFailing));
        }
        // An empty optional equals no key, so nothing fails here while `failingKey` is unset.
        if (failingKey == generalData.key()) {
            co_return Left(Failure(QStringLiteral("Could not copy ") + generalData.key()));
        }
        auto inner = m_inner->createGeneralData(generalData);
        co_return co_await std::move(inner);
    }
    QCoro::Task<FailureOr<int>> updateGeneralData(GeneralData generalData) override {
        // The sort order is part of the note so that a test can check positions: row C moved to
        // the front reads "update C@0".
        writes << QStringLiteral("update ") + generalData.key() + QLatin1Char('@') +
                      QString::number(generalData.sortOrder());
        auto inner = m_inner->updateGeneralData(generalData);
        co_return co_await std::move(inner);
    }
    QCoro::Task<FailureOr<int>> deleteGeneralData(QString id) override {
        writes << QStringLiteral("delete ") + id;
        auto inner = m_inner->deleteGeneralData(id);
        co_return co_await std::move(inner);
    }

    // Opens the gates oldest first. Each one leaves the queue before it is completed, so the queue
    // is in order should a resumed load add a new gate. `holdLoads` is left as it is, so a later
    // load waits again while it is set.
    void releaseLoads() {
        while (!m_gates.empty()) {
            Completer<void> gate = m_gates.front();
            m_gates.pop_front();
            gate.complete();
        }
    }

private:
    std::shared_ptr<GeneralDataRepository> m_inner;
    std::deque<Completer<void>> m_gates;
};

class NodeDetailsHoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Connected before the test body runs, so `states` holds every state after the initial
        // one, which is not emitted and does not appear.
        stateWatch = QObject::connect(general.get(), &CubitBase::stateChanged, general.get(),
                                      [this] { states.append(general->state()); });
    }
    // Members die in reverse order, so `states` is gone before `general`. Cutting the connection
    // here keeps a late signal from writing to a destroyed list.
    void TearDown() override { QObject::disconnect(stateWatch); }

    // All five use cases share the scripted repository, so the holder's loads and writes pass
    // through it. The name lookup captures the fixture, and the holder must therefore not be used
    // after it.
    std::shared_ptr<GeneralDataCubit> makeGeneralDataCubit() {
        return std::make_shared<GeneralDataCubit>(
            std::make_shared<LoadGeneralData>(repository), std::make_shared<CreateGeneralData>(repository, ids, clock),
            std::make_shared<UpdateGeneralData>(repository, clock), std::make_shared<DeleteGeneralData>(repository),
            std::make_shared<DuplicateGeneralData>(repository, ids, clock),
            [this](const QString& userId) { return creatorName(userId); });
    }

    // "Name of <user id>", once the creator gate opens when `holdCreator` is set; throws when
    // `creatorThrows` is set.
    QCoro::Task<std::optional<QString>> creatorName(QString userId) {
        // Noted before the wait, so a test can see that the lookup has begun while the name is
        // still held back.
        creatorAsked << userId;
        if (holdCreator) {
            auto wait = creatorGate.future();
            co_await std::move(wait);
        }
        if (creatorThrows) {
            // Thrown inside a coroutine, so the exception reaches the holder where it awaits the
            // name and not where it calls the lookup.
            throw std::runtime_error("peer_devices unreadable");
        }
        co_return QStringLiteral("Name of ") + userId;
    }

    // A stored nameplate row of the stack's node.
    GeneralData storedRow(const QString& stem, const QString& key, qint64 sortOrder) {
        // Written past the scripted repository, so the set-up leaves `writes` empty and later
        // checks see only what the holder wrote.
        const GeneralData row(paddedId(stem), stack.owner, stack.node, key, QStringLiteral("5"), sortOrder,
                              NodeInfoRepositoryStack::kSeedTime, NodeInfoRepositoryStack::kSeedTime);
        // An EXPECT and not an ASSERT, because a fatal assertion can only be used in a function
        // that returns void.
        EXPECT_TRUE(test::await(stack.nodeInfo->createGeneralData(row)).isRight());
        return row;
    }

    // What is really stored for a node, as "<key>@<sort order>" in reading order. It bypasses the
    // script, so it neither raises `loads` nor waits when loads are held.
    QStringList keysOn(const QString& nodeId) {
        QStringList keys;
        const auto rows = test::await(stack.nodeInfo->getGeneralDataListByNodeId(nodeId));
        for (const GeneralData& row : rows.right()) {
            keys << row.key() + QLatin1Char('@') + QString::number(row.sortOrder());
        }
        return keys;
    }

    // Keys alone, for lists taken from a state, where the order shown matters and not the stored
    // positions.
    static QStringList keysOf(const QList<GeneralData>& rows) {
        QStringList keys;
        for (const GeneralData& row : rows) {
            keys << row.key();
        }
        return keys;
    }

    // Declared first, so it captures before the other members are built and is destroyed after
    // them.
    test::LogCapture logs;
    NodeInfoRepositoryStack stack;
    // Moves one second at every reading.
    std::shared_ptr<test::FakeHybridClock> clock = test::FakeHybridClock::stepping();
    // Ids 01hhold000…0001, 01hhold000…0002, …
    std::shared_ptr<test::SequentialIdGenerator> ids =
        std::make_shared<test::SequentialIdGenerator>(QStringLiteral("01hhold"));
    // Needs `stack` to be built already. Keep the order of these members: each one uses those
    // above it.
    std::shared_ptr<ScriptedGeneralDataRepository> repository =
        std::make_shared<ScriptedGeneralDataRepository>(stack.nodeInfo);
    QStringList creatorAsked;
    bool holdCreator = false;
    bool creatorThrows = false;
    // Completing it once lets every held name lookup go on.
    Completer<void> creatorGate;
    // Its initializer reads `repository`, `ids` and `clock`, so it has to be declared after them.
    std::shared_ptr<GeneralDataCubit> general = makeGeneralDataCubit();
    QList<GeneralDataState> states;
    QMetaObject::Connection stateWatch;
};

TEST_F(NodeDetailsHoldersTest, AReorderShowsTheMovedListAtOnceThenStoresEveryPosition) {
    storedRow(QStringLiteral("a"), QStringLiteral("A"), 0);
    storedRow(QStringLiteral("b"), QStringLiteral("B"), 1);
    storedRow(QStringLiteral("c"), QStringLiteral("C"), 2);
    test::await(general->loadData(stack.node));
    test::drainEventLoop();
    // Forgets the states of the first load, so that index 0 below is the first state of the
    // reorder.
    states.clear();

    // Takes the row at index 2 and puts it at index 0, which turns A, B, C into C, A, B.
    test::await(general->reorderData(2, 0, stack.node));
    test::drainEventLoop();

    // At least three states are needed: the moved list, the loading state of the reload and its
    // result.
    ASSERT_GE(states.size(), 3);
    ASSERT_TRUE(states[0].is<GeneralDataLoaded>()) << states[0].toString().toStdString();
    EXPECT_EQ(keysOf(states[0].dataList()),
              (QStringList{QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("B")}));
    // The creator line stays while the moved list shows.
    EXPECT_EQ(states[0].as<GeneralDataLoaded>()->creatorName,
              std::optional<QString>(QStringLiteral("Name of ") + stack.owner));
    EXPECT_TRUE(states[1].is<GeneralDataLoading>());
    // Each row is written with its index in the moved list: C goes from 2 to 0, A from 0 to 1 and
    // B from 1 to 2.
    EXPECT_EQ(repository->writes,
              (QStringList{QStringLiteral("update C@0"), QStringLiteral("update A@1"), QStringLiteral("update B@2")}));
    EXPECT_EQ(keysOn(stack.node), (QStringList{QStringLiteral("C@0"), QStringLiteral("A@1"), QStringLiteral("B@2")}));
    EXPECT_EQ(keysOf(general->state().dataList()),
              (QStringList{QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("B")}));
}

// An old index outside the shown list moves nothing and writes nothing; the two lines are still written.
TEST_F(NodeDetailsHoldersTest, AReorderFromOutsideTheListDoesNothing) {
    storedRow(QStringLiteral("a"), QStringLiteral("A"), 0);
    storedRow(QStringLiteral("b"), QStringLiteral("B"), 1);
    storedRow(QStringLiteral("c"), QStringLiteral("C"), 2);
    test::await(general->loadData(stack.node));
    test::drainEventLoop();
    // With three rows the valid indexes are 0 to 2, so these are the nearest values outside on
    // either side.
    for (const int oldIndex : {-1, 3}) {
        states.clear();
        logs.clear();
        // Read after the first load, so the comparison below shows whether the refused move caused
        // a reload.
        const int loads = repository->loads;

        test::await(general->reorderData(oldIndex, 0, stack.node));
        test::drainEventLoop();

        // Not even the unchanged list is emitted again.
        EXPECT_TRUE(states.isEmpty()) << oldIndex;
        EXPECT_TRUE(repository->writes.isEmpty()) << oldIndex;
        EXPECT_EQ(repository->loads, loads) << oldIndex;
        const QList<LogEntry> action = logs.withMessage(QStringLiteral("General data reordered"));
        ASSERT_EQ(action.size(), 1) << oldIndex;
        EXPECT_EQ(action[0].category, LogCategory::userAction);
        EXPECT_EQ(action[0].tag, std::optional<QString>(QStringLiteral("GeneralDataCubit")));
        EXPECT_EQ(action[0].data,
                  std::optional<Json>(
                      Json{{"action", "edit"},
                           {"entity", "generalData"},
                           {"details", Json{{"oldIndex", oldIndex}, {"newIndex", 0}, {"nodeId", stack.node}}}}));
        EXPECT_EQ(logs.withMessage(QStringLiteral("reorderData: oldIndex=%1, newIndex=0").arg(oldIndex)).size(), 1);
    }
}

// The loaded state waits for the creator's name; loadData does not.
TEST_F(NodeDetailsHoldersTest, ALoadCompletesBeforeTheCreatorIsKnown) {
    storedRow(QStringLiteral("a"), QStringLiteral("A"), 0);
    holdCreator = true;

    // Returns although the creator gate is still shut. If loadData awaited the name, this line
    // would never finish.
    test::await(general->loadData(stack.node));

    ASSERT_EQ(states.size(), 1);
    EXPECT_TRUE(states[0].is<GeneralDataLoading>());
    // The lookup has already been started with the row's user; only its answer is missing.
    EXPECT_EQ(creatorAsked, QStringList{stack.owner});
    // With the name available, draining the event loop lets the holder go on and emit the loaded
    // state.
    creatorGate.complete();
    test::drainEventLoop();
    ASSERT_EQ(states.size(), 2);
    const GeneralDataLoaded* loaded = states[1].as<GeneralDataLoaded>();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->creatorName, std::optional<QString>(QStringLiteral("Name of ") + stack.owner));
    EXPECT_EQ(loaded->createdAt, std::optional<DateTime>(NodeInfoRepositoryStack::kSeedTime));
    EXPECT_EQ(logs.withMessage(QStringLiteral("loadData: nodeId=") + stack.node).size(), 1);
}

// The creator line names the earliest row's creator; of rows equally early, the later one in the list.
TEST_F(NodeDetailsHoldersTest, TheCreatorLineComesFromTheEarliestRow) {
    const DateTime early = DateTime::local(2025, 1, 1, 8, 0, 0);
    const DateTime late = DateTime::local(2025, 2, 1, 8, 0, 0);
    // The user's name also serves as id and key, so the creator found in the state tells directly
    // which row was chosen.
    const auto row = [&](const QString& user, const DateTime& at) {
        return GeneralData(paddedId(user), user, stack.node, user, QStringLiteral("1"), 0, at, at);
    };
    struct Case {
        const char* label;
        QList<GeneralData> rows;
        std::optional<QString> creator;
        std::optional<DateTime> createdAt;
    };
    // In the second case the early row stands last, so taking the first row would fail. In the
    // third, "first" and "second" share the date 1 January and "late" lies between them, so
    // neither the first match nor a neighbour would do.
    const QList<Case> cases = {
        {"no rows", {}, std::nullopt, std::nullopt},
        {"one earliest",
         {row(QStringLiteral("late"), late), row(QStringLiteral("early"), early)},
         QStringLiteral("Name of early"),
         early},
        {"two equally early",
         {row(QStringLiteral("first"), early), row(QStringLiteral("late"), late), row(QStringLiteral("second"), early)},
         QStringLiteral("Name of second"),
         early},
    };
    for (const Case& c : cases) {
        // Given as the answer of the load and never stored, which lets the test fix both the order
        // and the dates of the rows.
        repository->loadAnswer = c.rows;
        creatorAsked.clear();

        test::await(general->loadData(stack.node));
        test::drainEventLoop();

        // Compares the whole state, so for no rows both the name and the date have to be empty.
        EXPECT_EQ(general->state(), GeneralDataState(GeneralDataLoaded{c.rows, c.creator, c.createdAt})) << c.label;
        // With no rows there is nobody to ask for, and the lookup is not called at all. With rows
        // it is called once, for the chosen one only.
        EXPECT_EQ(creatorAsked.size(), c.rows.isEmpty() ? 0 : 1) << c.label;
    }
}

// A creator that cannot be looked up leaves the line without a name; the rows still show.
TEST_F(NodeDetailsHoldersTest, ACreatorLookupThatFailsReadsAsNoName) {
    storedRow(QStringLiteral("a"), QStringLiteral("A"), 0);
    creatorThrows = true;

    test::await(general->loadData(stack.node));
    test::drainEventLoop();

    const GeneralDataLoaded* loaded = general->state().as<GeneralDataLoaded>();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(keysOf(loaded->dataList), QStringList{QStringLiteral("A")});
    EXPECT_EQ(loaded->creatorName, std::nullopt);
    // The date comes from the row itself and so survives the failed lookup.
    EXPECT_EQ(loaded->createdAt, std::optional<DateTime>(NodeInfoRepositoryStack::kSeedTime));
}

TEST_F(NodeDetailsHoldersTest, AFailedCreateShowsTheErrorWithoutReloading) {
    // Brings the holder into a loaded state first, so the error below replaces a list that was
    // shown.
    test::await(general->loadData(stack.node));
    test::drainEventLoop();
    states.clear();
    repository->createFailing = kUnexpectedErrorMessage;
    const int loads = repository->loads;

    test::await(general->createData(QStringLiteral("Power"), stack.node, stack.owner, QStringLiteral("5 kW")));
    test::drainEventLoop();

    // The error is the one state emitted; no loading state comes before it.
    EXPECT_EQ(states, QList<GeneralDataState>{GeneralDataError{kUnexpectedErrorMessage}});
    EXPECT_EQ(repository->loads, loads);
    const QList<LogEntry> failed = logs.withMessage(QStringLiteral("createData failed: ") + kUnexpectedErrorMessage);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].level, LogLevel::error);
    // The user action is logged although the create failed, so this line records the attempt and
    // not its success.
    EXPECT_EQ(logs.withMessage(QStringLiteral("General data created"))[0].data,
              std::optional<Json>(Json{{"action", "create"},
                                       {"entity", "generalData"},
                                       {"details", Json{{"key", "Power"}, {"nodeId", stack.node}}}}));
}

TEST_F(NodeDetailsHoldersTest, ACreateStoresTheRowAndReloads) {
    // Called without a load before it, so the two states below come from the reload that follows
    // the write.
    test::await(general->createData(QStringLiteral("Power"), stack.node, stack.owner, QStringLiteral("5 kW")));
    test::drainEventLoop();

    // The first row of an empty node is stored at sort order 0.
    EXPECT_EQ(keysOn(stack.node), QStringList{QStringLiteral("Power@0")});
    ASSERT_EQ(states.size(), 2);
    EXPECT_TRUE(states[0].is<GeneralDataLoading>());
    EXPECT_EQ(keysOf(states[1].dataList()), QStringList{QStringLiteral("Power")});
    EXPECT_EQ(logs.withMessage(QStringLiteral("createData: key=Power, nodeId=") + stack.node).size(), 1);
}

// Copying every row: nothing to copy changes nothing; a failed load shows the error; a row that fails
// to copy is logged and reported once the others were copied.
TEST_F(NodeDetailsHoldersTest, ACopyOfAllRowsGoesOnPastAFailedRow) {
    // `keys` are the rows put on the source node, each with its index as sort order. `copied` is
    // what the target must hold afterwards, `failure` the message of the result, and `states` what
    // the holder may emit.
    struct Case {
        const char* label;
        QStringList keys;
        std::optional<QString> loadFailing;
        std::optional<QString> failingKey;
        QStringList copied;
        std::optional<QString> failure;
        QList<GeneralDataState> states;
    };
    // In the last case B is left out and C keeps its own sort order 2, so the copies are A@0 and
    // C@2 with a gap between them. The gap shows that positions are taken from the source and not
    // counted anew.
    const QList<Case> cases = {
        {"no rows", {}, std::nullopt, std::nullopt, {}, std::nullopt, {}},
        {"all copied",
         {QStringLiteral("A"), QStringLiteral("B")},
         std::nullopt,
         std::nullopt,
         {QStringLiteral("A@0"), QStringLiteral("B@1")},
         std::nullopt,
         {}},
        {"load fails",
         {QStringLiteral("A")},
         kUnexpectedErrorMessage,
         std::nullopt,
         {},
         kUnexpectedErrorMessage,
         {GeneralDataError{kUnexpectedErrorMessage}}},
        {"middle row fails",
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")},
         std::nullopt,
         QStringLiteral("B"),
         {QStringLiteral("A@0"), QStringLiteral("C@2")},
         QStringLiteral("Could not copy B"),
         {}},
    };
    for (const Case& c : cases) {
        // A new stack for each case, since the rows copied by one case would otherwise be found on
        // the target of the next.
        NodeInfoRepositoryStack fresh;
        auto scripted = std::make_shared<ScriptedGeneralDataRepository>(fresh.nodeInfo);
        for (int i = 0; i < c.keys.size(); ++i) {
            const GeneralData row(paddedId(c.keys[i]), fresh.owner, fresh.node, c.keys[i], QStringLiteral("1"), i,
                                  NodeInfoRepositoryStack::kSeedTime, NodeInfoRepositoryStack::kSeedTime);
            ASSERT_TRUE(test::await(fresh.nodeInfo->createGeneralData(row)).isRight());
        }
        // Set on the script only; the rows above were written straight to the storage and are
        // there even when the load fails.
        scripted->loadFailing = c.loadFailing;
        scripted->failingKey = c.failingKey;
        // The holder is given a lookup that finds no name, since no list is loaded for showing
        // here.
        GeneralDataCubit holder(
            std::make_shared<LoadGeneralData>(scripted), std::make_shared<CreateGeneralData>(scripted, ids, clock),
            std::make_shared<UpdateGeneralData>(scripted, clock), std::make_shared<DeleteGeneralData>(scripted),
            std::make_shared<DuplicateGeneralData>(scripted, ids, clock),
            [](const QString&) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
        QList<GeneralDataState> seen;
        QObject::connect(&holder, &CubitBase::stateChanged, &holder, [&] { seen.append(holder.state()); });
        logs.clear();

        const FailureOr<Unit> result = test::await(holder.duplicateAllData(fresh.node, fresh.otherNode));
        test::drainEventLoop();

        QStringList copied;
        // Read from the storage itself, because a scripted load failure would hide the target's
        // rows as well.
        const QList<GeneralData> copies =
            test::await(fresh.nodeInfo->getGeneralDataListByNodeId(fresh.otherNode)).right();
        for (const GeneralData& row : copies) {
            copied << row.key() + QLatin1Char('@') + QString::number(row.sortOrder());
            EXPECT_FALSE(c.keys.contains(row.id())) << c.label;
            EXPECT_EQ(row.userId(), fresh.owner) << c.label;
        }
        EXPECT_EQ(copied, c.copied) << c.label;
        // Turns the result into an optional message, so that success compares equal to an empty
        // `failure`.
        EXPECT_EQ(result.isLeft() ? std::optional<QString>(result.left().errorMessage()) : std::nullopt, c.failure)
            << c.label;
        // Only the failed load emits a state. A row that cannot be copied is told through the
        // result and the log, and the shown state stays as it was.
        EXPECT_EQ(seen, c.states) << c.label;
        // The user-action line comes first, also when the copy then fails.
        const QList<LogEntry> action = logs.withMessage(QStringLiteral("All general data duplicated between nodes"));
        ASSERT_EQ(action.size(), 1) << c.label;
        EXPECT_EQ(action[0].data, std::optional<Json>(Json{
                                      {"action", "duplicate"},
                                      {"entity", "generalData"},
                                      {"details", Json{{"fromNodeId", fresh.node}, {"toNodeId", fresh.otherNode}}}}));
        EXPECT_EQ(logs.withMessage(QStringLiteral("duplicateAllData: from=") + fresh.node + QStringLiteral(", to=") +
                                   fresh.otherNode)
                      .size(),
                  1)
            << c.label;
        if (c.loadFailing) {
            const QList<LogEntry> failed =
                logs.withMessage(QStringLiteral("duplicateAllData failed to load: ") + *c.loadFailing);
            ASSERT_EQ(failed.size(), 1) << c.label;
            EXPECT_EQ(failed[0].level, LogLevel::error);
        }
        // The line names the source row by its id, here the padded form of "B", followed by the
        // message that the result also carries.
        if (c.failingKey) {
            const QList<LogEntry> failed =
                logs.withMessage(QStringLiteral("duplicateAllData failed to copy ") + paddedId(*c.failingKey) +
                                 QStringLiteral(": ") + *c.failure);
            ASSERT_EQ(failed.size(), 1) << c.label;
            EXPECT_EQ(failed[0].level, LogLevel::error);
        }
        // `seen` is declared after the holder and so is destroyed before it. Closing here ends the
        // signals while the list still exists.
        holder.close();
    }
}

// Remarks and maintenance data are copied to the other node with new ids; only the maintenance holder
// writes a user-action line.
TEST_F(NodeDetailsHoldersTest, RemarksAndMaintenanceDataAreCopiedToTheOtherNode) {
    const DateTime at = NodeInfoRepositoryStack::kSeedTime;
    // Both source rows are written straight to the storage and must succeed, or the copies below
    // would have nothing to start from.
    ASSERT_TRUE(test::await(stack.nodeInfo->createRemark(Remark(paddedId(QStringLiteral("remark")), stack.owner,
                                                                stack.node, QStringLiteral("Worn"), at)))
                    .isRight());
    ASSERT_TRUE(test::await(stack.nodeInfo->createMaintenanceData(
                                MaintenanceData(paddedId(QStringLiteral("maint")), stack.owner, stack.node,
                                                QStringLiteral("Interval"), QStringLiteral("6 months"), at, at)))
                    .isRight());
    // These holders work on the storage without the script, and both draw new ids from the
    // fixture's one generator.
    RemarksCubit remarks(std::make_shared<LoadRemarks>(stack.nodeInfo),
                         std::make_shared<DuplicateRemark>(stack.nodeInfo, ids, clock));
    MaintenanceDataCubit maintenance(std::make_shared<LoadMaintenanceData>(stack.nodeInfo),
                                     std::make_shared<DuplicateMaintenanceData>(stack.nodeInfo, ids, clock));

    EXPECT_TRUE(test::await(remarks.duplicateAllData(stack.node, stack.otherNode)).isRight());
    EXPECT_TRUE(test::await(maintenance.duplicateAllData(stack.node, stack.otherNode)).isRight());

    const QList<Remark> copiedRemarks = test::await(stack.nodeInfo->getRemarksByNodeId(stack.otherNode)).right();
    ASSERT_EQ(copiedRemarks.size(), 1);
    EXPECT_EQ(copiedRemarks[0].remark(), QStringLiteral("Worn"));
    EXPECT_NE(copiedRemarks[0].id(), paddedId(QStringLiteral("remark")));
    const QList<MaintenanceData> copiedMaintenance =
        test::await(stack.nodeInfo->getMaintenanceDataByNodeId(stack.otherNode)).right();
    ASSERT_EQ(copiedMaintenance.size(), 1);
    EXPECT_EQ(copiedMaintenance[0].value(), QStringLiteral("6 months"));
    // The first two entries come from the set-up and the last two from the copies, so each copy is
    // recorded just like a row entered by hand.
    EXPECT_EQ(stack.recordedObjects(),
              (QStringList{QStringLiteral("add remark"), QStringLiteral("add maintenance_data"),
                           QStringLiteral("add remark"), QStringLiteral("add maintenance_data")}));
    const QList<LogEntry> action = logs.withMessage(QStringLiteral("All maintenance data duplicated between nodes"));
    ASSERT_EQ(action.size(), 1);
    EXPECT_EQ(action[0].tag, std::optional<QString>(QStringLiteral("MaintenanceDataCubit")));
    EXPECT_EQ(action[0].category, LogCategory::userAction);
    // Goes through all entries because no message is known to search for: what must be missing is
    // any user action tagged with the remarks holder.
    for (const LogEntry& entry : logs.entries()) {
        EXPECT_FALSE(entry.category == LogCategory::userAction &&
                     entry.tag == std::optional<QString>(QStringLiteral("RemarksCubit")));
    }
    // Copying to another node changes neither holder's state, since what they show belongs to the
    // node they have loaded.
    EXPECT_TRUE(remarks.state().is<RemarksInitial>());
    EXPECT_TRUE(maintenance.state().is<MaintenanceDataInitial>());
}

TEST_F(NodeDetailsHoldersTest, NothingIsEmittedOnceTheHolderClosesDuringALoad) {
    storedRow(QStringLiteral("a"), QStringLiteral("A"), 0);
    repository->holdLoads = true;
    // Not awaited yet: the load runs until the held repository call, after emitting its loading
    // state.
    QCoro::Task<void> load = general->loadData(stack.node);
    ASSERT_EQ(states.size(), 1);

    // Closed before the gate opens, so the rows arrive at a holder that is already closed.
    general->close();
    repository->releaseLoads();
    test::await(std::move(load));
    test::drainEventLoop();

    // Still the single loading state from before the close; neither the rows nor an error
    // followed.
    EXPECT_EQ(states.size(), 1);
    EXPECT_TRUE(general->isClosed());
}

// Parameters are created anew on the target, with the source's names and sort orders; their values
// stay behind.
TEST_F(NodeDetailsHoldersTest, PerformanceParametersAreCopiedWithoutValues) {
    // Not in alphabetical order, so finding the same sequence on the target shows that the sort
    // order was followed and not the name.
    const QStringList names = {QStringLiteral("Flow"), QStringLiteral("Pressure"), QStringLiteral("Noise")};
    for (int i = 0; i < names.size(); ++i) {
        const PerformanceParameter parameter(paddedId(QStringLiteral("param") + QString::number(i)), stack.owner,
                                             stack.node, names[i], i, NodeInfoRepositoryStack::kSeedTime,
                                             NodeInfoRepositoryStack::kSeedTime);
        ASSERT_TRUE(test::await(stack.performance->createParameter(parameter)).isRight());
        // One value for each source parameter, so the table holds three values before the copy.
        ASSERT_TRUE(
            test::await(stack.performance->createValue(PerformanceValue(
                            paddedId(QStringLiteral("value") + QString::number(i)), parameter.id(), stack.owner,
                            stack.node, QStringLiteral("12"), std::nullopt, NodeInfoRepositoryStack::kSeedTime)))
                .isRight());
    }
    const auto repo = stack.performance;
    // Needs the use cases for values too, although copying must leave the values alone.
    PerformanceDataCubit performance(std::make_shared<LoadPerformanceParameters>(repo),
                                     std::make_shared<CreatePerformanceParameter>(repo, ids, clock),
                                     std::make_shared<UpdatePerformanceParameter>(repo, clock),
                                     std::make_shared<DeletePerformanceParameter>(repo),
                                     std::make_shared<LoadLatestPerformanceValues>(repo),
                                     std::make_shared<CreatePerformanceValue>(repo, ids, clock));

    EXPECT_TRUE(test::await(performance.duplicateAllData(stack.node, stack.otherNode)).isRight());

    const QList<PerformanceParameter> copies = test::await(repo->getParametersByNodeId(stack.otherNode)).right();
    ASSERT_EQ(copies.size(), 3);
    for (int i = 0; i < copies.size(); ++i) {
        EXPECT_EQ(copies[i].name(), names[i]);
        EXPECT_EQ(copies[i].sortOrder(), i);
        EXPECT_EQ(copies[i].userId(), stack.owner);
        // The seeded ids begin with "param" and new ones come from the generator, so a copy must
        // not carry the old prefix.
        EXPECT_FALSE(copies[i].id().startsWith(QStringLiteral("param")));
        EXPECT_TRUE(test::await(repo->getValuesByParameterId(copies[i].id())).right().isEmpty());
    }
    // Counted over the whole table: still the three seeded values, so none was copied under
    // another parameter or node either.
    EXPECT_EQ(stack.count(QStringLiteral("performance_values")), 3);
    EXPECT_TRUE(performance.state().is<PerformanceDataInitial>());
    // Copying from a node does not make it the holder's node, which stays unset until something is
    // loaded.
    EXPECT_EQ(performance.nodeId(), std::nullopt);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Duplicated 3 parameters to ") + stack.otherNode).size(), 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("duplicateAllData: from=") + stack.node + QStringLiteral(", to=") +
                               stack.otherNode)
                  .size(),
              1);
}

// Without an open project every write fails: each parameter is still tried, each failure logged, and
// the first one handed back.
TEST_F(NodeDetailsHoldersTest, EveryParameterIsTriedWhenCopiesFail) {
    for (int i = 0; i < 2; ++i) {
        // Has to happen while the project is open, because these writes would fail as well once it
        // is reset below.
        ASSERT_TRUE(test::await(stack.performance->createParameter(PerformanceParameter(
                                    paddedId(QStringLiteral("param") + QString::number(i)), stack.owner, stack.node,
                                    QStringLiteral("P"), i, NodeInfoRepositoryStack::kSeedTime,
                                    NodeInfoRepositoryStack::kSeedTime)))
                        .isRight());
    }
    // From here on writes fail, while the two source parameters can still be read; that is what
    // lets the copy reach each of them.
    stack.currentProject.reset();
    const auto repo = stack.performance;
    PerformanceDataCubit performance(std::make_shared<LoadPerformanceParameters>(repo),
                                     std::make_shared<CreatePerformanceParameter>(repo, ids, clock),
                                     std::make_shared<UpdatePerformanceParameter>(repo, clock),
                                     std::make_shared<DeletePerformanceParameter>(repo),
                                     std::make_shared<LoadLatestPerformanceValues>(repo),
                                     std::make_shared<CreatePerformanceValue>(repo, ids, clock));

    const FailureOr<Unit> result = test::await(performance.duplicateAllData(stack.node, stack.otherNode));

    ASSERT_TRUE(result.isLeft());
    EXPECT_EQ(result.left().errorMessage(), kUnexpectedErrorMessage);
    int failures = 0;
    for (const LogEntry& entry : logs.entries()) {
        // Only the beginning is compared, as the rest of the line differs by row. A failure to
        // load has another wording and would not be counted.
        if (entry.message.startsWith(QStringLiteral("duplicateAllData failed to copy "))) {
            EXPECT_EQ(entry.level, LogLevel::error);
            ++failures;
        }
    }
    // Two parameters give two failures, so the copy did not stop at the first one.
    EXPECT_EQ(failures, 2);
    EXPECT_TRUE(test::await(repo->getParametersByNodeId(stack.otherNode)).right().isEmpty());
}

} // namespace
} // namespace tovrin
