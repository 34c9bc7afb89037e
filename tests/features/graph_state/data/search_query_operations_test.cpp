/*
 * Runs text searches against a seeded database and checks which rows match, in what order, which
 * SQL statements are issued and what is logged. Tests seed a SearchStack, call
 * SearchQueryOperations on its database, and compare results flattened to short strings. The stack
 * also records executed statements, so a test that counts them has to clear that record after
 * seeding and before the call it measures. Later tests go directly to parts of the search: the
 * interleaving of per-kind lists, the decoding of stored tags, and the id and parent lookups.
 */
#include "core/util/json.h"
#include "features/graph_state/data/search_test_stack.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// "<kind> <matched text>" per result, in result order.
QStringList describeResults(const QList<RawSearchResult>& results) {
    QStringList described;
    for (const RawSearchResult& result : results) {
        // Only type and matched text go into the string, so comparing these lists says nothing
        // about the row or the ids of a result; those need their own assertions.
        described << searchItemTypeName(result.type) + QLatin1Char(' ') + result.matchedText;
    }
    return described;
}

// Boiler House (main) ─ Feed Pump (system) ─ Check Valve (item), with one or two details of every kind.
class SearchQueryOperationsTest : public ::testing::Test {
protected:
    // The texts are chosen together: "pump" occurs in nodes, events, remarks, media and values,
    // but not in general data, maintenance data or parameters. Several tests rely on the resulting
    // eight hits, so a new text containing "pump" changes their counts and statement lists.
    void SetUp() override {
        main = stack.addNode(QStringLiteral("Boiler House"), QStringLiteral("main"));
        pump = stack.addNode(QStringLiteral("Feed Pump"), QStringLiteral("system"), main);
        valve = stack.addNode(QStringLiteral("Check Valve"), QStringLiteral("item"), pump);
        // This one event matches "pump" in its title, its description and two of its three tags.
        // That gives three results, since matching tags of an event are joined into a single
        // result while "seal" is left out.
        overhaul = stack.addEvent(pump, QStringLiteral("Pump overhaul"), QStringLiteral("Replaced the PUMP seal"),
                                  QStringLiteral(R"(["pump","Pumpkin","seal"])"));
        // The title holds a literal "#pump" to tell a title match from a tag match. The tags are
        // not JSON, so they are split at commas, with stray blanks and an empty entry between
        // "beta" and "gamma".
        stack.addEvent(valve, QStringLiteral("Valve #pump check"), QString(), QStringLiteral("alpha, beta,,gamma "));
        // "5" parses as JSON but is not an array, so this event ends up with no tags at all.
        stack.addEvent(valve, QStringLiteral("Inspection"), QStringLiteral("Routine"), QStringLiteral("5"));
        stack.addGeneralData(pump, QStringLiteral("Pressure"), QStringLiteral("4 bar"));
        stack.addMaintenanceData(pump, QStringLiteral("Interval"), QStringLiteral("Every 6 months"));
        stack.addRemark(pump, QStringLiteral("Check pump noise weekly"));
        stack.addMedia(valve, QStringLiteral("pump-photo.jpg"));
        flow = stack.addParameter(pump, QStringLiteral("Flow rate"));
        stack.addValue(flow, pump, QStringLiteral("12 m3/h"));
        // The description is searched as well as the value: "pump" finds this row by "Pump head",
        // and the matched text is then the description, not "40".
        stack.addValue(flow, pump, QStringLiteral("40"), QStringLiteral("Pump head"));
        // Seeding runs statements too; dropping them here lets a test index the record from the
        // first statement of its own search.
        stack.queries->statements.clear();
    }

    // An empty project id stands for the stack's own project, so this helper cannot be used to
    // search with an empty id.
    QList<RawSearchResult> search(const QString& query, const QString& projectId = QString()) {
        return operations->searchRaw(projectId.isEmpty() ? stack.project : projectId, query);
    }

    test::SearchStack stack;
    // Members are initialised in declaration order, so this has to stay below stack, whose
    // database it takes.
    std::shared_ptr<SearchQueryOperations> operations = DefaultSearchOperationsFactory().createQuery(stack.database);
    QString main;
    QString pump;
    QString valve;
    QString overhaul;
    QString flow;
};

TEST_F(SearchQueryOperationsTest, MatchingRules) {
    // The order comes from taking one hit per kind in turn. The first pass yields node, event
    // title, remark, media and value; by then only events have hits left, so the description, the
    // tags and the second event's title follow in passes two to four.
    const QStringList pumpHits = {QStringLiteral("node Feed Pump"),
                                  QStringLiteral("event Pump overhaul"),
                                  QStringLiteral("remark Check pump noise weekly"),
                                  QStringLiteral("mediaData pump-photo.jpg"),
                                  QStringLiteral("performanceValue Pump head"),
                                  QStringLiteral("event Replaced the PUMP seal"),
                                  QStringLiteral("event #pump #Pumpkin"),
                                  QStringLiteral("event Valve #pump check")};
    struct Case {
        const char* label;
        QString query;
        QStringList hits;
    };
    // A leading "#" splits the rule: for "#pump", titles must contain "#pump" itself, while tags
    // are tested for "pump". That is why "Feed Pump" is no hit but the tags "pump" and "Pumpkin"
    // are. With "#" alone no word remains for the tags, and only the title containing the sign is
    // found.
    const QList<Case> cases = {
        {"blank", QStringLiteral(" \t "), {}},
        {"small letters", QStringLiteral("pump"), pumpHits},
        {"capitals", QStringLiteral("PUMP"), pumpHits},
        {"mixed letters, trimmed", QStringLiteral("  pUmP "), pumpHits},
        {"inner space is part of the query", QStringLiteral("check valve"), {QStringLiteral("node Check Valve")}},
        {"inner space must match", QStringLiteral("check  valve"), {}},
        {"hash word: titles for the whole query, tags for the word",
         QStringLiteral("#pump"),
         {QStringLiteral("event #pump #Pumpkin"), QStringLiteral("event Valve #pump check")}},
        {"hash alone tests no tags", QStringLiteral("#"), {QStringLiteral("event Valve #pump check")}},
        {"comma-separated tags are trimmed", QStringLiteral("beta"), {QStringLiteral("event #beta")}},
        {"tags as a JSON number are none", QStringLiteral("5"), {}},
        {"general data by key", QStringLiteral("pressure"), {QStringLiteral("generalData Pressure")}},
        {"general data by value", QStringLiteral("BAR"), {QStringLiteral("generalData 4 bar")}},
        {"maintenance data by key", QStringLiteral("interval"), {QStringLiteral("maintenanceData Interval")}},
        {"maintenance data by value", QStringLiteral("months"), {QStringLiteral("maintenanceData Every 6 months")}},
        {"performance parameter", QStringLiteral("flow"), {QStringLiteral("performanceData Flow rate")}},
        {"value without description", QStringLiteral("m3/h"), {QStringLiteral("performanceValue 12 m3/h")}},
        {"value by its description", QStringLiteral("head"), {QStringLiteral("performanceValue Pump head")}},
        {"nothing", QStringLiteral("turbine"), {}},
    };
    for (const Case& c : cases) {
        // The label is printed on failure, as the query alone would not tell the trimmed or blank
        // cases apart.
        EXPECT_EQ(describeResults(search(c.query)), c.hits) << c.label;
    }
}

TEST_F(SearchQueryOperationsTest, EachMatchCarriesItsRowAndPointsAtItsNode) {
    const QList<RawSearchResult> results = search(QStringLiteral("pump"));
    // Asserted rather than expected, because the lines below index up to position 6 and would read
    // past the end of a shorter list.
    ASSERT_EQ(results.size(), 8);
    // std::get throws if the row holds another type, so this also checks that a node hit carries a
    // node.
    EXPECT_EQ(std::get<db::Node>(results[0].row).id, pump);
    EXPECT_EQ(results[0].nodeId(), pump);
    // A node hit has no entity besides the node itself; detail hits name both.
    EXPECT_EQ(results[0].entityId(), std::nullopt);
    // Title, description and tags of one event: three results over the same row.
    for (int i : {1, 5, 6}) {
        EXPECT_EQ(std::get<db::Event>(results[i].row).id, overhaul);
        EXPECT_EQ(results[i].nodeId(), pump);
        EXPECT_EQ(results[i].entityId(), std::optional<QString>(overhaul));
    }
    // A performance value points at its parameter.
    EXPECT_EQ(results[4].type, SearchItemType::performanceValue);
    EXPECT_EQ(results[4].entityId(), std::optional<QString>(flow));
    EXPECT_EQ(results[4].nodeId(), pump);
}

// Per kind, one statement asks the index which rows hold the query and, when it names any, one tests
// those rows; then one statement per kind that has hits reads the rows of its hits whole.
TEST_F(SearchQueryOperationsTest, ReadsOneStatementPerKindAndLogsEachStep) {
    test::LogCapture capture;
    search(QStringLiteral("pump"));
    // Eighteen statements: eight index queries, five tests of the rows named, and five reads of
    // whole rows. General data, maintenance data and parameters stop after the index query because
    // it names no row for "pump".
    EXPECT_EQ(
        stack.queries->tablesRead(),
        QStringList({QStringLiteral("search_nodes"), QStringLiteral("nodes"), QStringLiteral("search_events"),
                     QStringLiteral("events"), QStringLiteral("search_general_datas"),
                     QStringLiteral("search_maintenance_datas"), QStringLiteral("search_remarks"),
                     QStringLiteral("remarks"), QStringLiteral("search_media_datas"), QStringLiteral("media_datas"),
                     QStringLiteral("search_performance_parameters"), QStringLiteral("search_performance_values"),
                     QStringLiteral("performance_values"), QStringLiteral("nodes"), QStringLiteral("events"),
                     QStringLiteral("remarks"), QStringLiteral("media_datas"), QStringLiteral("performance_values")}));
    // Every detail statement reads the rows the index named through their nodes, binding nothing but
    // those rowids and the project id.
    for (const qsizetype i : {3, 7, 9, 12}) {
        // These positions are the row tests for events, remarks, media and values in the list
        // above. Position 1 is the same step for nodes, left out because nodes need no join to
        // reach their project.
        const QString& sql = stack.queries->statements[i];
        // SQLite does not reorder the tables of a CROSS JOIN, so the few rows named by the index
        // drive the loop and each looks up its node. With a plain JOIN the planner could start
        // from the nodes of the project instead.
        EXPECT_TRUE(sql.contains(QStringLiteral(" AS d CROSS JOIN \"nodes\" AS n ON n.id = d.node_id WHERE d.rowid IN "
                                                "(SELECT value FROM json_each(?)) AND n.project_id = ? ORDER BY")))
            << sql.toStdString();
        // The rowids travel as one JSON array that json_each unpacks, so the number of bound
        // values stays at two however many rows the index names.
        EXPECT_EQ(sql.count(QLatin1Char('?')), 2) << sql.toStdString();
    }
    EXPECT_EQ(capture.messages(),
              QStringList({QStringLiteral("Searching raw results"), QStringLiteral("Searching in nodes"),
                           QStringLiteral("Searching in events"), QStringLiteral("Searching in general data"),
                           QStringLiteral("Searching in maintenance data"), QStringLiteral("Searching in remarks"),
                           QStringLiteral("Searching in media data"), QStringLiteral("Searching in performance data"),
                           QStringLiteral("Searching in performance values"), QStringLiteral("Search completed")}));
    const LogEntry& first = capture.entries().first();
    EXPECT_EQ(first.tag, std::optional<QString>(QStringLiteral("SearchQueryOps")));
    EXPECT_EQ(first.level, LogLevel::debug);
    // The limit was not passed by the test; 50 is what searchRaw uses by default.
    EXPECT_EQ(first.data, std::optional<Json>(Json{{"projectId", stack.project}, {"query", "pump"}, {"limit", 50}}));
    const LogEntry& last = capture.entries().last();
    EXPECT_EQ(last.category, LogCategory::database);
    EXPECT_EQ(last.level, LogLevel::debug);
    EXPECT_EQ(last.data, std::optional<Json>(Json{{"projectId", stack.project}, {"resultCount", 8}}));
}

TEST_F(SearchQueryOperationsTest, ABlankQueryOrAProjectWithoutNodesReadsNoDetails) {
    test::LogCapture capture;
    EXPECT_TRUE(search(QStringLiteral("   ")).isEmpty());
    // Not even the index is asked, so a blank query costs no database access.
    EXPECT_TRUE(stack.queries->statements.isEmpty());

    const QString empty = test::paddedId(QStringLiteral("empty"));
    stack.addProject(empty);
    // Adding the project and the blank search before it may have left statements or messages,
    // which would shift the exact lists compared below.
    stack.queries->statements.clear();
    capture.clear();
    // The index spans projects: it names "Feed Pump" of the seeded project, so a second statement
    // tests that row against this project and rejects it. The third finds the project has no
    // nodes, and the search ends without looking at any detail kind.
    EXPECT_TRUE(search(QStringLiteral("pump"), empty).isEmpty());
    // The index named no node of the project, so whether the project has any is asked once.
    EXPECT_EQ(stack.queries->tablesRead(),
              QStringList({QStringLiteral("search_nodes"), QStringLiteral("nodes"), QStringLiteral("nodes")}));
    EXPECT_EQ(capture.messages(),
              QStringList({QStringLiteral("Searching raw results"), QStringLiteral("Searching in nodes"),
                           QStringLiteral("Search completed")}));
    // A scan that read no node knows without asking.
    stack.queries->statements.clear();
    // Two letters take another path: search_nodes is not read and the nodes of the project are
    // scanned directly. That scan already shows the project is empty, which saves the extra
    // question.
    EXPECT_TRUE(search(QStringLiteral("pu"), empty).isEmpty());
    EXPECT_EQ(stack.queries->tablesRead(), QStringList({QStringLiteral("nodes")}));
}

TEST_F(SearchQueryOperationsTest, OtherProjectsStayOutOfTheSearch) {
    const QString other = test::paddedId(QStringLiteral("other"));
    stack.addProject(other);
    const QString foreign = stack.addNode(QStringLiteral("Pump elsewhere"), QStringLiteral("main"), QString(), other);
    // A remark is given no project here; it belongs to one through its node, which is what the
    // search filters by.
    stack.addRemark(foreign, QStringLiteral("pump remark elsewhere"));
    EXPECT_EQ(search(QStringLiteral("pump")).size(), 8);
    // Searching the other project finds both rows, so the unchanged count of eight above comes
    // from the project filter and not from rows that were never searchable.
    EXPECT_EQ(describeResults(search(QStringLiteral("elsewhere"), other)),
              QStringList({QStringLiteral("node Pump elsewhere"), QStringLiteral("remark pump remark elsewhere")}));
}

// Texts beyond ASCII are compared in their lower case, not by case folding.
TEST(SearchLowerCaseTest, TextsBeyondAsciiAreComparedInLowerCase) {
    test::SearchStack stack;
    const QString node = stack.addNode(QStringLiteral("Anlage"), QStringLiteral("main"));
    stack.addRemark(node, QStringLiteral("Pumpe für KÜHLUNG"));
    stack.addRemark(node, QString(QChar(0x017F)));                        // long s: its lower case is itself
    stack.addRemark(node, QChar(0x212A) + QStringLiteral(" = 1 kelvin")); // Kelvin sign: its lower case is "k"
    SearchQueryOperations operations(stack.database);
    struct Case {
        QString query;
        QStringList hits;
    };
    // The query "s" tells the two methods apart: case folding turns the long s into "s" and would
    // give a hit, lower-casing leaves it alone. The matched text keeps its stored spelling, so the
    // Kelvin sign comes back although "k" was typed.
    const QList<Case> cases = {
        {QStringLiteral("kühlung"), {QStringLiteral("remark Pumpe für KÜHLUNG")}},
        {QStringLiteral("FÜR k"), {QStringLiteral("remark Pumpe für KÜHLUNG")}},
        {QStringLiteral("s"), {}},
        {QString(QChar(0x017F)), {QStringLiteral("remark ") + QChar(0x017F)}},
        {QStringLiteral("k ="), {QStringLiteral("remark ") + QChar(0x212A) + QStringLiteral(" = 1 kelvin")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describeResults(operations.searchRaw(stack.project, c.query)), c.hits) << c.query.toStdString();
    }
}

// Tags that decoding writes anew (escapes, numbers, nested lists and objects) are matched as decoded.
TEST(SearchTagMatchingTest, TagsAreMatchedAsDecoded) {
    test::SearchStack stack;
    const QString node = stack.addNode(QStringLiteral("Anlage"), QStringLiteral("main"));
    // In a raw string literal the escape stays as typed, so the stored text contains no "ü". Only
    // a search of the decoded tag can find "KÜHL".
    stack.addEvent(node, QStringLiteral("Escaped"), QString(), QStringLiteral(R"(["K\u00fchler", "pump"])"));
    // 1e2 decodes to a floating-point number and is written back as "100.0", a text that appears
    // nowhere in the stored column.
    stack.addEvent(node, QStringLiteral("Numbers"), QString(), QStringLiteral(R"([1e2, "x"])"));
    // Nested values are written back without blanks, so the stored "a", "b" with its space becomes
    // "a","b", and the queries below match that compact form.
    stack.addEvent(node, QStringLiteral("Nested"), QString(), QStringLiteral(R"([["a", "b"], {"k": 1}])"));
    stack.addEvent(node, QStringLiteral("Plain"), QString(), QStringLiteral("Pump, valve"));
    SearchQueryOperations operations(stack.database);
    struct Case {
        QString query;
        QStringList hits;
    };
    // No title here contains a "#" or any of the queries, so every hit comes from the tags. Only
    // the matching tag is shown, in its own letter case: "#PUMP" finds "pump" in one event and
    // "Pump" in another.
    const QList<Case> cases = {
        {QStringLiteral("#KÜHL"), {QStringLiteral("event #Kühler")}},
        {QStringLiteral("100.0"), {QStringLiteral("event #100.0")}},
        {QStringLiteral(R"("a","b")"), {QStringLiteral(R"(event #["a","b"])")}},
        {QStringLiteral(R"("k":1)"), {QStringLiteral(R"(event #{"k":1})")}},
        {QStringLiteral("#PUMP"), {QStringLiteral("event #pump"), QStringLiteral("event #Pump")}},
        {QStringLiteral("valve"), {QStringLiteral("event #valve")}},
        {QStringLiteral("#"), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describeResults(operations.searchRaw(stack.project, c.query)), c.hits) << c.query.toStdString();
    }
}

// Many node hits do not crowd out the few detail hits: one of each kind per pass, up to 50.
TEST(SearchInterleaveTest, SixtyNodesAndTwoRemarksTakeTurns) {
    test::SearchStack stack;
    QStringList nodes;
    for (int n = 1; n <= 60; ++n) {
        nodes << stack.addNode(QStringLiteral("Tank %1").arg(n));
    }
    stack.addRemark(nodes[0], QStringLiteral("tank leak 1"));
    stack.addRemark(nodes[1], QStringLiteral("tank leak 2"));

    const QList<RawSearchResult> results =
        DefaultSearchOperationsFactory().createQuery(stack.database)->searchRaw(stack.project, QStringLiteral("TANK"));
    QStringList expected = {QStringLiteral("node Tank 1"), QStringLiteral("remark tank leak 1"),
                            QStringLiteral("node Tank 2"), QStringLiteral("remark tank leak 2")};
    // Two passes give four results; the remarks are then used up and nodes fill the remaining 46
    // places, 3 to 48. Tanks 49 to 60 fall beyond the limit. The nodes come in the order they were
    // added, not by name, which would put Tank 10 before Tank 2.
    for (int n = 3; n <= 48; ++n) {
        expected << QStringLiteral("node Tank %1").arg(n);
    }
    EXPECT_EQ(describeResults(results), expected);
}

TEST(SearchInterleaveTest, StopsAtTheLimitOrWhenEveryListHasRunOut) {
    auto results = [](SearchItemType type, int count) {
        QList<RawSearchResult> list;
        for (int i = 0; i < count; ++i) {
            // Each row is an empty Remark whatever the type, as only type and text are compared;
            // the numbering restarts at 0 for each list.
            list.append(RawSearchResult{type, db::Remark{}, QString::number(i)});
        }
        return list;
    };
    // The empty list in the middle has to be skipped without ending the pass, and the remarks have
    // to go on alone after the single node is used up.
    const QList<QList<RawSearchResult>> lists = {
        results(SearchItemType::node, 1), {}, results(SearchItemType::remark, 3)};
    EXPECT_EQ(describeResults(SearchQueryOperations::interleave(lists)),
              QStringList({QStringLiteral("node 0"), QStringLiteral("remark 0"), QStringLiteral("remark 1"),
                           QStringLiteral("remark 2")}));
    // The limit counts results over all lists together, not per list, so it is reached within the
    // first pass.
    EXPECT_EQ(describeResults(SearchQueryOperations::interleave(lists, 2)),
              QStringList({QStringLiteral("node 0"), QStringLiteral("remark 0")}));
    EXPECT_TRUE(SearchQueryOperations::interleave({}).isEmpty());
}

TEST(SearchTagDecodingTest, TagTexts) {
    struct Case {
        QString stored;
        QStringList tags;
    };
    // A JSON array gives one tag per element, untrimmed, with numbers and null turned into text.
    // Other valid JSON gives no tags and is not split at commas. Text that does not parse is split
    // at commas and trimmed, and empty pieces are kept: " a ,, b " gives three tags. Hence a
    // single blank yields one empty tag, while an empty text yields none.
    const QList<Case> cases = {
        {QString(), {}},
        {QStringLiteral(R"(["a","b"])"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral(R"([" a ", 1, null])"), {QStringLiteral(" a "), QStringLiteral("1"), QStringLiteral("null")}},
        {QStringLiteral("[]"), {}},
        {QStringLiteral("5"), {}},
        {QStringLiteral(R"({"a": "b"})"), {}},
        {QStringLiteral(R"("pump")"), {}},
        {QStringLiteral("a, b"), {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral(" a ,, b "), {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {QStringLiteral("pump"), {QStringLiteral("pump")}},
        {QStringLiteral(R"(["unclosed")"), {QStringLiteral(R"(["unclosed")")}},
        {QStringLiteral(" "), {QString()}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SearchQueryOperations::decodeTags(c.stored), c.tags) << c.stored.toStdString();
    }
}

// Large sets of ids are read in several statements, each well within what SQLite binds at once.
TEST(SearchQueryLookupsTest, LargeIdSetsAreReadInChunks) {
    test::SearchStack stack;
    const QString root = stack.addNode(QStringLiteral("Root"), QStringLiteral("main"));
    std::vector<db::NodesCompanion> nodes;
    std::vector<db::RelationsCompanion> relations;
    QSet<QString> ids;
    const DateTime at = test::SearchStack::kSeedTime;
    for (int n = 0; n < 1200; ++n) {
        const QString id = test::numberedId('c', n);
        ids.insert(id);
        nodes.push_back(db::NodesCompanion::insert(id, stack.owner, stack.project, QStringLiteral("Child %1").arg(n),
                                                   QStringLiteral("item"), at, at, {}));
        relations.push_back(
            db::RelationsCompanion::insert(test::numberedId('r', n), stack.owner, stack.project, root, id, at, at, {}));
    }
    // Nodes are written first, so both ends of each relation exist when the relations follow.
    stack.database->insertMany(nodes);
    stack.database->insertMany(relations);
    // An id without a row makes 1201 ids for 1200 nodes: it adds to the statements but simply has
    // no entry in the results.
    ids.insert(test::paddedId(QStringLiteral("missing")));
    SearchQueryOperations operations(stack.database);

    stack.queries->statements.clear();
    EXPECT_EQ(operations.getNodesByIds(ids).size(), 1200);
    // 1201 ids in three statements means full chunks of 401 to 600 ids; a chunk size outside that
    // range changes this count and the one below.
    EXPECT_EQ(stack.queries->statements.size(), 3);

    stack.queries->statements.clear();
    const QHash<QString, QString> parents = operations.getParentIdsByChildIds(ids);
    EXPECT_EQ(parents.size(), 1200);
    EXPECT_EQ(parents.value(test::numberedId('c', 777)), root);
    EXPECT_EQ(stack.queries->statements.size(), 3);

    stack.queries->statements.clear();
    EXPECT_TRUE(operations.getNodesByIds({}).isEmpty());
    EXPECT_TRUE(operations.getParentIdsByChildIds({}).isEmpty());
    // An empty set returns before any statement is built.
    EXPECT_TRUE(stack.queries->statements.isEmpty());
}

// Relations come from peers: a node under two parents has the later parent, by either lookup.
TEST(SearchQueryLookupsTest, ANodeUnderTwoParentsHasTheLaterOne) {
    test::SearchStack stack;
    const QString first = stack.addNode(QStringLiteral("First"), QStringLiteral("system"));
    const QString second = stack.addNode(QStringLiteral("Second"), QStringLiteral("system"));
    const QString child = stack.addNode(QStringLiteral("Child"), QStringLiteral("item"), first);
    // The child already got its first parent from addNode; this adds a second relation without
    // replacing that one.
    stack.addRelation(second, child);
    SearchQueryOperations operations(stack.database);

    test::LogCapture capture;
    EXPECT_EQ(operations.getParentId(child), std::optional<QString>(second));
    // The lookup for many children has to settle on the same parent as the single one, or a node's
    // path would depend on which of the two was used.
    EXPECT_EQ(operations.getParentIdsByChildIds({child}).value(child), second);
    EXPECT_EQ(operations.getParentId(first), std::nullopt);
    EXPECT_EQ(operations.getNode(child)->name, QStringLiteral("Child"));
    EXPECT_EQ(operations.getNode(test::paddedId(QStringLiteral("missing"))), std::nullopt);

    const QList<LogEntry> parentLines = capture.withMessage(QStringLiteral("Getting parent ID"));
    // Two lines for the two getParentId calls, for child and for first; the lookup by set does not
    // log this message.
    ASSERT_EQ(parentLines.size(), 2);
    EXPECT_EQ(parentLines[0].data, std::optional<Json>(Json{{"nodeId", child}}));
    EXPECT_EQ(parentLines[0].tag, std::optional<QString>(QStringLiteral("SearchQueryOps")));
    const QList<LogEntry> nodeLines = capture.withMessage(QStringLiteral("Getting node"));
    // The lookup that found nothing is logged as well, so the line tells of the request and not of
    // a hit.
    ASSERT_EQ(nodeLines.size(), 2);
    EXPECT_EQ(nodeLines[0].level, LogLevel::debug);
    EXPECT_EQ(nodeLines[0].data, std::optional<Json>(Json{{"nodeId", child}}));
}

} // namespace
} // namespace tovrin
