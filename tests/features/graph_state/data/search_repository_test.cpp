/*
 * Checks search from stored rows to finished results: a test writes nodes and details through the
 * fixture's stack, searches for a word, and compares the returned items with their node, entity
 * and path. Paths are judged both by their breadcrumbs and by the SQL statements recorded while
 * the repository reads the ancestors of the hits. Two tests leave the normal route: one slips an
 * extra hit in between data source and repository, the other drops a table so that the search
 * fails.
 */
#include "core/util/json.h"
#include "features/graph_state/data/search_test_stack.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

QStringList crumbs(std::initializer_list<const char*> names) {
    QStringList list;
    for (const char* name : names) {
        list << QString::fromUtf8(name);
    }
    return list;
}

class SearchRepositoryTest : public ::testing::Test {
protected:
    // The tables the repository's search reads after the raw search, which runs first on its own to
    // count its statements.
    QStringList tablesReadAfterRawSearch(const QString& query) {
        stack.queries->statements.clear();
        stack.datasource->searchRaw(stack.project, query);
        const qsizetype rawStatements = stack.queries->statements.size();
        // The repository repeats the same raw search before it reads ancestors, so its first
        // rawStatements entries are skipped. With 3 raw statements and 11 recorded in all, the 8
        // from index 3 on are returned. This needs tablesRead to give one entry per statement and
        // the data to stay unchanged between the two runs.
        stack.queries->statements.clear();
        search(query);
        return stack.queries->tablesRead().mid(rawStatements);
    }

    // A failed search is reported without ending the test and gives an empty list, since right()
    // may be read only on a right value.
    QList<SearchItem> search(const QString& query) {
        const FailureOr<QList<SearchItem>> result = test::await(stack.repository->search(stack.project, query));
        EXPECT_TRUE(result.isRight());
        return result.isRight() ? result.right() : QList<SearchItem>();
    }

    test::SearchStack stack;
};

TEST_F(SearchRepositoryTest, HitsCarryTheirNodeTheirEntityAndThePathDownToTheirNode) {
    const QString main = stack.addNode(QStringLiteral("Boiler House"), QStringLiteral("main"));
    const QString pump = stack.addNode(QStringLiteral("Feed Pump"), QStringLiteral("system"), main);
    const QString valve = stack.addNode(QStringLiteral("Valve"), QStringLiteral("gizmo"), pump);
    const QString remark = stack.addRemark(valve, QStringLiteral("valve sticks"));
    const QString flow = stack.addParameter(pump, QStringLiteral("Flow"));
    const QString value = stack.addValue(flow, pump, QStringLiteral("valve open 40%"));
    // The item for a value hit carries the id of its parameter, flow, as its last field, so the
    // value's own id isn't compared.
    Q_UNUSED(value);

    const QList<SearchItem> houses = search(QStringLiteral("house"));
    EXPECT_EQ(houses, QList<SearchItem>({SearchItem{QStringLiteral("Boiler House"), SearchItemType::node,
                                                    NodeType::main, main, crumbs({"Boiler House"}), std::nullopt}}));

    const QList<SearchItem> valves = search(QStringLiteral("VALVE"));
    const QStringList path = crumbs({"Boiler House", "Feed Pump", "Valve"});
    // Comparing whole lists also fixes the order: node, remark, value. The value was stored on the
    // pump, so its path stops at Feed Pump although its text mentions a valve.
    EXPECT_EQ(valves,
              QList<SearchItem>({
                  // A stored type that names no type reads as none.
                  SearchItem{QStringLiteral("Valve"), SearchItemType::node, NodeType::none, valve, path, std::nullopt},
                  SearchItem{QStringLiteral("valve sticks"), SearchItemType::remark, std::nullopt, valve, path, remark},
                  SearchItem{QStringLiteral("valve open 40%"), SearchItemType::performanceValue, std::nullopt, pump,
                             crumbs({"Boiler House", "Feed Pump"}), flow},
              }));
}

TEST_F(SearchRepositoryTest, LogsTheSearchInTheRepositoryCategory) {
    test::LogCapture capture;
    search(QStringLiteral("Pump "));
    const QList<LogEntry> lines = capture.withMessage(QStringLiteral("Searching nodes"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].category, LogCategory::repository);
    EXPECT_EQ(lines[0].level, LogLevel::debug);
    // The space after Pump is expected in the logged query, so the text is logged as typed, not
    // trimmed.
    EXPECT_EQ(lines[0].data, std::optional<Json>(Json{{"projectId", stack.project}, {"query", "Pump "}}));
    EXPECT_EQ(capture.messages().first(), QStringLiteral("Searching nodes"));
}

// The ancestors of all hits are read one level per pass with two statements, then every path is built
// from what was read.
TEST_F(SearchRepositoryTest, AncestorsAreReadOneLevelPerPassWithTwoStatements) {
    const QString main = stack.addNode(QStringLiteral("Main"), QStringLiteral("main"));
    const QString system = stack.addNode(QStringLiteral("System"), QStringLiteral("system"), main);
    const QString sub = stack.addNode(QStringLiteral("Sub"), QStringLiteral("subsystem"), system);
    const QString left = stack.addNode(QStringLiteral("Left seal"), QStringLiteral("item"), sub);
    const QString right = stack.addNode(QStringLiteral("Right seal"), QStringLiteral("item"), sub);
    stack.addRemark(left, QStringLiteral("seal worn"));
    test::LogCapture capture;

    // The chain is four levels deep, so four passes of two statements make eight reads. The number
    // of hits doesn't matter: both seals share the first pass, and their common parent Sub is read
    // once in the second. The last pass still looks for a parent of Main, finds none and ends the
    // walk.
    const QStringList prefetch = tablesReadAfterRawSearch(QStringLiteral("seal"));
    EXPECT_EQ(prefetch, QStringList({QStringLiteral("nodes"), QStringLiteral("relations"),    // the two seals
                                     QStringLiteral("nodes"), QStringLiteral("relations"),    // Sub
                                     QStringLiteral("nodes"), QStringLiteral("relations"),    // System
                                     QStringLiteral("nodes"), QStringLiteral("relations")})); // Main
    EXPECT_TRUE(capture.withMessage(QStringLiteral("Getting node")).isEmpty());
    EXPECT_TRUE(capture.withMessage(QStringLiteral("Getting parent ID")).isEmpty());
    const QList<SearchItem> items = search(QStringLiteral("seal"));
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[1].breadcrumbs, crumbs({"Main", "System", "Sub", "Left seal"}));
    EXPECT_EQ(items[2].breadcrumbs, crumbs({"Main", "System", "Sub", "Right seal"}));
    EXPECT_EQ(items[2].nodeId, right);

    // The next search starts from empty caches.
    EXPECT_EQ(tablesReadAfterRawSearch(QStringLiteral("main")),
              QStringList({QStringLiteral("nodes"), QStringLiteral("relations")}));
    // Sub, System and the seals would still be among the keys if the nodes read by the earlier
    // searches had been kept.
    EXPECT_EQ(stack.repository->cache().nodes.keys(), QStringList({main}));
}

// Relations come from peers and need not form a tree.
TEST_F(SearchRepositoryTest, CyclesAndNodesUnderTwoParentsStillGetAPath) {
    const QString a = stack.addNode(QStringLiteral("Loop A"), QStringLiteral("system"));
    const QString b = stack.addNode(QStringLiteral("Loop B"), QStringLiteral("system"), a);
    // Closes the loop: A is now the parent of B and B the parent of A, so a walk up has no root to
    // stop at.
    stack.addRelation(b, a);
    const QString first = stack.addNode(QStringLiteral("First parent"), QStringLiteral("main"));
    const QString second = stack.addNode(QStringLiteral("Second parent"), QStringLiteral("main"));
    const QString shared = stack.addNode(QStringLiteral("Shared child"), QStringLiteral("item"), first);
    stack.addRelation(second, shared);

    const QList<SearchItem> loops = search(QStringLiteral("loop"));
    ASSERT_EQ(loops.size(), 2);
    // Walking up from Loop A gives Loop B, whose parent is Loop A again; that node is already in
    // the path, so the walk ends with two names. A path finishes with the node that was hit, which
    // is why the two results mirror each other.
    EXPECT_EQ(loops[0].breadcrumbs, crumbs({"Loop B", "Loop A"}));
    EXPECT_EQ(loops[1].breadcrumbs, crumbs({"Loop A", "Loop B"}));

    const QList<SearchItem> children = search(QStringLiteral("shared"));
    ASSERT_EQ(children.size(), 1);
    EXPECT_EQ(children[0].nodeId, shared);
    // One path is returned, not one per parent. Here it runs through the relation stored last.
    EXPECT_EQ(children[0].breadcrumbs, crumbs({"Second parent", "Shared child"}));
}

// Passes everything to the real data source, and adds a hit whose node no longer exists.
class VanishingNodeDatasource final : public SearchDatasource {
public:
    VanishingNodeDatasource(std::shared_ptr<SearchDatasource> inner, RawSearchResult extra)
        : m_inner(std::move(inner)), m_extra(std::move(extra)) {}

    QList<RawSearchResult> searchRaw(const QString& projectId, const QString& query) override {
        QList<RawSearchResult> results = m_inner->searchRaw(projectId, query);
        results.append(m_extra);
        return results;
    }
    // Lookups go to the real database unchanged, so asking for the extra hit's node finds nothing
    // there.
    std::optional<db::Node> getNode(const QString& nodeId) override { return m_inner->getNode(nodeId); }
    std::optional<QString> getParentId(const QString& nodeId) override { return m_inner->getParentId(nodeId); }
    QList<db::Node> getNodesByIds(const QSet<QString>& ids) override { return m_inner->getNodesByIds(ids); }
    QHash<QString, QString> getParentIdsByChildIds(const QSet<QString>& ids) override {
        return m_inner->getParentIdsByChildIds(ids);
    }

private:
    std::shared_ptr<SearchDatasource> m_inner;
    RawSearchResult m_extra;
};

TEST_F(SearchRepositoryTest, ADetailWhoseNodeHasGoneHasNoPath) {
    stack.addNode(QStringLiteral("Gone pump"), QStringLiteral("main"));
    // This row isn't inserted into the database; it exists only inside the injected hit, and its
    // nodeId names a node that was not stored either.
    db::MediaData media;
    media.id = test::paddedId(QStringLiteral("media"));
    media.nodeId = test::paddedId(QStringLiteral("vanished"));
    media.name = QStringLiteral("pump.jpg");
    SearchRepositoryImpl repository(std::make_shared<VanishingNodeDatasource>(
        stack.datasource, RawSearchResult{SearchItemType::mediaData, media, media.name}));

    const FailureOr<QList<SearchItem>> result = test::await(repository.search(stack.project, QStringLiteral("pump")));
    ASSERT_TRUE(result.isRight());
    ASSERT_EQ(result.right().size(), 2);
    EXPECT_EQ(result.right()[0].breadcrumbs, crumbs({"Gone pump"}));
    // The hit is kept although its node can't be found: it still reports the node id and the media
    // id, and just the path is empty.
    EXPECT_EQ(
        result.right()[1],
        (SearchItem{QStringLiteral("pump.jpg"), SearchItemType::mediaData, std::nullopt, media.nodeId, {}, media.id}));
}

TEST_F(SearchRepositoryTest, AFailingQueryBecomesTheUnexpectedErrorFailure) {
    const QString node = stack.addNode(QStringLiteral("Pump"), QStringLiteral("main"));
    // The index still names the remark, so the search reads the table that is gone.
    stack.addRemark(node, QStringLiteral("Pump noise"));
    stack.database->connection().execute(QStringLiteral("DROP TABLE remarks"));
    const FailureOr<QList<SearchItem>> result =
        test::await(stack.repository->search(stack.project, QStringLiteral("pump")));
    // The SQL error must arrive as a left value of the awaited result, not as an exception, and
    // carry the general message instead of the database's own text.
    ASSERT_TRUE(result.isLeft());
    EXPECT_EQ(result.left().errorMessage(), QStringLiteral("Unexpected error occurred"));
}

} // namespace
} // namespace tovrin
