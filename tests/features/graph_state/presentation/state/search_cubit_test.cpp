/*
 * Follows a search from the query to the states SearchCubit emits, and from GraphStateService down
 * to the cubit. One fixture runs the cubit over a stack with a database, where log entries and SQL
 * statements can be inspected. A repository held behind a gate lets a test close the cubit in
 * mid-search. The last fixture checks that the service searches in the loaded tree's project and
 * stops after close. Text forms and the table of item kinds are pinned in between.
 */
#include "core/util/completer.h"
#include "core/util/json.h"
#include "features/graph/presentation/state/graph_state_service.h"
#include "features/graph/presentation/state/search_cubit.h"
#include "features/graph_state/data/search_test_stack.h"
#include "features/graph_state/presentation/state/graph_state_test_support.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {

// Placed in tovrin rather than in the anonymous namespace, where GoogleTest's lookup would miss
// it.
inline void PrintTo(const SearchState& state, std::ostream* os) {
    *os << state.toString().toStdString();
}

namespace {

struct SearchStates {
    QList<SearchState> states;
    explicit SearchStates(SearchCubit& cubit) {
        // Appends the state current at each signal, so a recorder shows just what follows its
        // creation. The lambda holds `this`: the recorder must stay in place and alive while the
        // cubit can still emit.
        QObject::connect(&cubit, &CubitBase::stateChanged, &cubit, [this, &cubit] { states.append(cubit.state()); });
    }
};

// Answers every search with `results` once the test opens the gate.
class HeldSearchRepository final : public SearchRepository {
public:
    QList<SearchItem> results;
    Completer<void> gate;

    // Suspends until the gate completes and reads `results` after that, so the caller's search
    // stays pending for as long as the test wants.
    QCoro::Task<FailureOr<QList<SearchItem>>> search(QString, QString) override {
        auto wait = gate.future();
        co_await std::move(wait);
        co_return Right(results);
    }
};

// A cubit over the real search of a small project: Plant (main) ─ Feed Pump (system).
class SearchCubitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The plant has to be added first, because its id is the pump's parent.
        main = stack.addNode(QStringLiteral("Plant"), QStringLiteral("main"));
        pump = stack.addNode(QStringLiteral("Feed Pump"), QStringLiteral("system"), main);
    }

    // Declared before the cubit, whose initializer takes the repository from it.
    test::SearchStack stack;
    std::shared_ptr<SearchCubit> cubit =
        std::make_shared<SearchCubit>(std::make_shared<SearchInProject>(stack.repository));
    QString main;
    QString pump;
};

// " PUMP" finds "Feed Pump", so neither the leading space nor the case hinders the match. The
// loaded state and both log entries still carry the query exactly as typed.
TEST_F(SearchCubitTest, ASearchRunsThroughLoadingToTheHitsOfTheQueryAsTyped) {
    SearchStates recorder(*cubit);
    // Must exist before the search starts in order to catch its entries.
    test::LogCapture capture;
    EXPECT_EQ(cubit->state(), SearchState(SearchInitial{}));

    test::await(cubit->search(stack.project, QStringLiteral(" PUMP")));

    const QList<SearchItem> hits = {SearchItem{QStringLiteral("Feed Pump"),
                                               SearchItemType::node,
                                               NodeType::system,
                                               pump,
                                               {QStringLiteral("Plant"), QStringLiteral("Feed Pump")},
                                               std::nullopt}};
    // Comparing the whole list also rules out an extra state between loading and the hits.
    EXPECT_EQ(recorder.states, QList<SearchState>({SearchLoading{}, SearchLoaded{hits, QStringLiteral(" PUMP")}}));
    EXPECT_EQ(cubit->state().searchResults(), hits);
    EXPECT_TRUE(SearchState(SearchLoading{}).searchResults().isEmpty());

    const QList<LogEntry> performed = capture.withMessage(QStringLiteral("Search performed"));
    ASSERT_EQ(performed.size(), 1);
    EXPECT_EQ(performed[0].category, LogCategory::userAction);
    EXPECT_EQ(performed[0].level, LogLevel::info);
    EXPECT_EQ(performed[0].tag, std::optional<QString>(QStringLiteral("SearchCubit")));
    EXPECT_EQ(performed[0].data,
              std::optional<Json>(Json{{"action", "filter"},
                                       {"entity", "search"},
                                       {"details", Json{{"projectId", stack.project}, {"query", " PUMP"}}}}));
    const QList<LogEntry> searching = capture.withMessage(QStringLiteral("Searching"));
    ASSERT_EQ(searching.size(), 1);
    EXPECT_EQ(searching[0].level, LogLevel::debug);
    EXPECT_EQ(searching[0].tag, std::optional<QString>(QStringLiteral("SearchCubit")));
    EXPECT_EQ(searching[0].data, std::optional<Json>(Json{{"projectId", stack.project}, {"query", " PUMP"}}));
}

TEST_F(SearchCubitTest, ABlankQueryAndClearGoBackToInitialWithoutReading) {
    test::await(cubit->search(stack.project, QStringLiteral("pump")));
    // The cubit must hold hits at this point, or going back to initial would be no change and
    // nothing would be recorded.
    ASSERT_TRUE(cubit->state().is<SearchLoaded>());
    SearchStates recorder(*cubit);
    // Drops the statements of the first search, so an empty list below means that the blank query
    // read nothing.
    stack.queries->statements.clear();

    test::await(cubit->search(stack.project, QStringLiteral(" \t")));
    EXPECT_EQ(recorder.states, QList<SearchState>({SearchInitial{}}));
    EXPECT_TRUE(stack.queries->statements.isEmpty());

    cubit->clear(); // already initial: nothing
    test::await(cubit->search(stack.project, QStringLiteral("plant")));
    cubit->clear();
    // Initial from the blank query, loading and loaded for "plant", and initial from the second
    // clear make four; the clear in between adds none.
    EXPECT_EQ(recorder.states.size(), 4);
    EXPECT_EQ(recorder.states.last(), SearchState(SearchInitial{}));
}

TEST_F(SearchCubitTest, AFailingSearchShowsTheUnexpectedError) {
    // The index still names the photo, so the search reads the table that is gone.
    stack.addMedia(pump, QStringLiteral("pump.jpg"));
    stack.database->connection().execute(QStringLiteral("DROP TABLE media_datas"));
    SearchStates recorder(*cubit);
    test::await(cubit->search(stack.project, QStringLiteral("pump")));
    // The state carries a general message, not the database's own text about the missing table.
    EXPECT_EQ(recorder.states,
              QList<SearchState>({SearchLoading{}, SearchError{QStringLiteral("Unexpected error occurred")}}));
    EXPECT_EQ(cubit->state().toString(), QStringLiteral("SearchError(message: Unexpected error occurred)"));
}

// Closes the cubit while a search waits at the gate. The late result, a blank query and a clear
// must all leave the recorded states as they were.
TEST(SearchCubitCloseTest, NothingIsEmittedOnceClosed) {
    auto repository = std::make_shared<HeldSearchRepository>();
    repository->results = {SearchItem{
        QStringLiteral("x"), SearchItemType::remark, std::nullopt, QStringLiteral("n"), {}, QStringLiteral("r")}};
    SearchCubit cubit(std::make_shared<SearchInProject>(repository));
    SearchStates recorder(cubit);

    auto running = cubit.search(QStringLiteral("p"), QStringLiteral("x"));
    // Loading is emitted before the search first suspends, so it is there without the event loop
    // having run.
    EXPECT_EQ(recorder.states, QList<SearchState>({SearchLoading{}}));
    cubit.close();
    // Opened after the close, so the result reaches a cubit that may no longer emit it.
    repository->gate.complete();
    test::await(std::move(running));
    // On an open cubit this blank query would go back to initial.
    test::await(cubit.search(QStringLiteral("p"), QStringLiteral(" ")));
    cubit.clear();
    EXPECT_EQ(recorder.states, QList<SearchState>({SearchLoading{}}));
}

TEST(SearchStateTest, TextForms) {
    // A default-constructed state is the initial one.
    EXPECT_EQ(SearchState().toString(), QStringLiteral("SearchInitial()"));
    EXPECT_EQ(SearchState(SearchLoading{}).toString(), QStringLiteral("SearchLoading()"));
    // The missing entity id is written as null, while the node type appears without a prefix,
    // unlike the item type.
    EXPECT_EQ(SearchState(SearchLoaded{{SearchItem{QStringLiteral("Pump"),
                                                   SearchItemType::node,
                                                   NodeType::item,
                                                   QStringLiteral("n1"),
                                                   {QStringLiteral("A"), QStringLiteral("B")},
                                                   std::nullopt}},
                                       QStringLiteral("pu")})
                  .toString(),
              QStringLiteral("SearchLoaded(results: [SearchItem(matchedText: Pump, type: SearchItemType.node, "
                             "nodeType: item, nodeId: n1, breadcrumbs: [A, B], entityId: null)], query: pu)"));
    EXPECT_EQ(searchItemTypeToString(SearchItemType::performanceValue),
              QStringLiteral("SearchItemType.performanceValue"));
}

// Pins the order, name, key and icon of each kind. Name and key can differ, as in event and
// events, and the two performance kinds share one key and one icon. A node has no icon path, so
// its row ends in a space.
TEST(SearchItemTypeTest, KindsInOrderWithTheirKeysAndIcons) {
    QStringList rows;
    for (const SearchItemType type : kAllSearchItemTypes) {
        rows << searchItemTypeName(type) + QLatin1Char(' ') + searchItemTypeKey(type) + QLatin1Char(' ') +
                    searchItemTypeIconPath(type);
    }
    EXPECT_EQ(rows, QStringList({
                        QStringLiteral("node node "),
                        QStringLiteral("event events assets/icons/calendar.svg"),
                        QStringLiteral("generalData generalData assets/icons/layout-alt.svg"),
                        QStringLiteral("maintenanceData maintenanceData assets/icons/tool.svg"),
                        QStringLiteral("remark remarks assets/icons/edit-01.svg"),
                        QStringLiteral("mediaData mediaData assets/icons/image.svg"),
                        QStringLiteral("performanceData performance assets/icons/dataflow-01.svg"),
                        QStringLiteral("performanceValue performance assets/icons/dataflow-01.svg"),
                    }));
}

// The project screen searches through its state service, in the project of the loaded tree.
class GraphStateServiceSearchTest : public ::testing::Test {
protected:
    // Comes first because both cubits are made from it, and the service in turn takes the cubits.
    test::GraphStack stack;
    std::shared_ptr<GraphCubit> graph = stack.makeGraphCubit();
    std::shared_ptr<SearchCubit> search = stack.makeSearchCubit();
    GraphStateService service{graph, search};
};

TEST_F(GraphStateServiceSearchTest, SearchesTheProjectOfTheFirstLoadedNode) {
    service.searchByQuery(QStringLiteral("pump"));
    test::drainEventLoop();
    EXPECT_TRUE(stack.search->calls.isEmpty()); // no tree yet
    EXPECT_EQ(search->state(), SearchState(SearchInitial{}));

    // A project id of its own for the first node, so the recorded call shows where the project
    // came from.
    const QString firstProject = test::paddedId(QStringLiteral("first"));
    const Node first(NodeId(QStringLiteral("main")), NodeName(QStringLiteral("Main")), test::kGraphOwner, firstProject,
                     NodeType::main, NodeNumber(QStringLiteral("1")), std::nullopt, test::graphTime(),
                     test::graphTime(), {});
    // The order of the list matters: the node at its head supplies the project.
    stack.loadFully(*graph, {first, test::graphNode(QStringLiteral("sys"), NodeType::system)});
    service.searchByQuery(QStringLiteral("pump"));
    test::drainEventLoop();
    // The fake notes a call as the project id, a space and the query.
    EXPECT_EQ(stack.search->calls, QStringList({firstProject + QStringLiteral(" pump")}));
    EXPECT_TRUE(search->state().is<SearchLoaded>());
}

TEST_F(GraphStateServiceSearchTest, CloseEndsTheSearchHolderOnceAndLaterSearchesDoNothing) {
    // A tree is loaded so that a search would have a project to run in; the silence at the end
    // then comes from the close alone.
    stack.loadFully(*graph, {test::graphNode(QStringLiteral("main"), NodeType::main)});
    service.close();
    EXPECT_TRUE(search->isClosed());
    EXPECT_TRUE(graph->isClosed());
    // Closing twice must be harmless, and a search after it must not reach the repository.
    service.close();
    service.searchByQuery(QStringLiteral("pump"));
    test::drainEventLoop();
    EXPECT_TRUE(stack.search->calls.isEmpty());
}

} // namespace
} // namespace tovrin
