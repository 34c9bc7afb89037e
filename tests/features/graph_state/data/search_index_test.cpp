/*
 * Checks that the search through the full-text index returns the same hits in the same order as a
 * plain scan of the rows, and that the index is built, repaired and bounded as it should be. The
 * scan, chosen with IndexUse::never, is the reference: random projects and queries go through both
 * and the results are compared. Other tests look at the match expression made from a query, at the
 * repair of a database file when it is opened, and at the statements and query plans a search
 * uses. Those about opening close the file in one scope and open it again afterwards, because the
 * repair happens at open.
 */
#include "core/infrastructure/database/search_index.h"
#include "core/util/json.h"
#include "features/graph_state/data/search_test_stack.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tovrin {
namespace {

// "<kind> <matched text>" per result, in result order.
QStringList describeHits(const QList<RawSearchResult>& results) {
    // Reduces a result to two readable parts for failure messages and short expectations. Two
    // lists that look alike here may still differ in other fields, so the tests that need full
    // equality compare the results themselves too.
    QStringList described;
    for (const RawSearchResult& result : results) {
        described << searchItemTypeName(result.type) + QLatin1Char(' ') + result.matchedText;
    }
    return described;
}

// Pieces of text: plain words in every case, letters beyond ASCII (some whose lower case the index does
// not fold as Qt lowers them: Cherokee, Adlam, Georgian capitals, the dotted capital I, the Kelvin sign),
// and FTS5 and LIKE syntax.
const QStringList kPieces = {
    QStringLiteral("pump"),
    QStringLiteral("Pump"),
    QStringLiteral("PUMP"),
    QStringLiteral("seal"),
    QStringLiteral("valve"),
    QStringLiteral("Ventil"),
    QStringLiteral("für"),
    QStringLiteral("KÜHLUNG"),
    QStringLiteral("Straße"),
    QStringLiteral("İSTANBUL"),
    QStringLiteral("ali"),
    QStringLiteral("ΣΟΦΙΑ"),
    QStringLiteral("σοφια"),
    QString(QChar(0x212A)) + QStringLiteral("elvin"),
    QStringLiteral("\u13A0\u13A1"),
    QStringLiteral("\uAB70\uAB71"),
    QString::fromUcs4(U"\U0001E900\U0001E901pump"),
    QStringLiteral("\u1C90\u10D0"),
    QStringLiteral("\""),
    QStringLiteral("*"),
    QStringLiteral("%"),
    QStringLiteral("_"),
    QStringLiteral("AND"),
    QStringLiteral("OR"),
    QStringLiteral("NOT"),
    QStringLiteral("NEAR"),
    QStringLiteral("-"),
    QStringLiteral("("),
    QStringLiteral(")"),
    QStringLiteral(":"),
    QStringLiteral("^"),
    QStringLiteral("{"),
    QStringLiteral("}"),
    QStringLiteral("'"),
    QStringLiteral("12"),
    QStringLiteral("4 bar"),
    QStringLiteral("#pump"),
    QStringLiteral("\\"),
};

// Tags as stored: JSON lists (plain, escaped, with numbers, nested), comma lists, broken JSON.
const QStringList kTags = {
    QString(),
    QStringLiteral(R"(["pump","seal"])"),
    QStringLiteral(R"(["K\u00fchler", "PUMP"])"),
    QStringLiteral(R"(["a\"b", "x\\y"])"),
    QStringLiteral(R"([1.50, 1e2, true, null])"),
    QStringLiteral(R"([["pump", "seal"], {"k": "v"}])"),
    QStringLiteral("urgent, Pumpe ,,für"),
    QStringLiteral(R"(["unclosed)"),
    QStringLiteral(R"({"pump": 1})"),
    QStringLiteral(R"(["\ud83d\ude00 pump"])"),
    QStringLiteral(R"(["İSTANBUL", "AND", "*", "%_"])"),
};

// Besides operators and wildcards this holds queries too short for a trigram, such as "pu", and
// ones aimed at kTags: a"b and x\y are what two escaped tags decode to, and 1.5 and 100.0 are the
// tag numbers 1.50 and 1e2 in another spelling.
const QStringList kHostileQueries = {
    QStringLiteral("\"pump\""),  QStringLiteral("pump*"),  QStringLiteral("pump AND seal"),
    QStringLiteral("pump OR"),   QStringLiteral("-pump"),  QStringLiteral("NEAR(pump seal)"),
    QStringLiteral("name:pump"), QStringLiteral("%"),      QStringLiteral("_"),
    QStringLiteral("%_\""),      QStringLiteral("\"\"\""), QStringLiteral("a\"b"),
    QStringLiteral("(pu"),       QStringLiteral("^pum"),   QStringLiteral("{k"),
    QStringLiteral("#pump"),     QStringLiteral("#pu"),    QStringLiteral("ali"),
    QStringLiteral("İst"),       QStringLiteral("ist"),    QStringLiteral("kelvin"),
    QStringLiteral("ΣΟΦ"),       QStringLiteral("σοφ"),    QStringLiteral("kühlung"),
    QStringLiteral("1.5"),       QStringLiteral("100.0"),  QStringLiteral("x\\y"),
    QStringLiteral("true"),      QStringLiteral("e"),      QStringLiteral("pu"),
    QStringLiteral("pump"),      QStringLiteral("\\"),
};

// Draws texts, queries and row counts from one seeded generator, so the seed in a failure message
// leads back to the same choices. Every draw moves the generator on, so adding or reordering one
// changes everything drawn after it.
class RandomProject {
public:
    explicit RandomProject(quint32 seed) : m_random(seed) {}

    // Gives 0 to n - 1. n must be at least 1, since the distribution needs a lower bound that is
    // not above the upper one.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    // The list must not be empty, as below() would then be asked for a number out of none.
    QString pick(const QStringList& list) { return list[below(static_cast<int>(list.size()))]; }

    QString text() {
        QString text;
        const int pieces = 1 + below(4);
        for (int i = 0; i < pieces; ++i) {
            text += pick(kPieces);
            // A space follows two times out of three. Pieces therefore also run together, as in
            // "pumpseal", and a text may end in a space.
            if (below(3) != 0) {
                text += QLatin1Char(' ');
            }
        }
        return text;
    }

    // A piece of a stored text in random case, or a hostile query.
    QString query(const QStringList& stored) {
        if (below(3) == 0 || stored.isEmpty()) {
            return pick(kHostileQueries);
        }
        const QString source = pick(stored);
        // Empty tags and descriptions are stored as well, and below(0) would have no valid range.
        if (source.isEmpty()) {
            return pick(kHostileQueries);
        }
        const int start = below(static_cast<int>(source.size()));
        // The cut falls anywhere, even inside a word or between the two halves of a surrogate
        // pair, and mid() stops at the end of the text. From "Pump seal", start 3 and length 4
        // give "p se".
        QString piece = source.mid(start, 1 + below(6));
        switch (below(3)) {
        case 0:
            piece = piece.toUpper();
            break;
        case 1:
            piece = piece.toLower();
            break;
        default:
            break;
        }
        return piece;
    }

    // Nodes and details of every kind in the stack's project and in a decoy project; then some texts are
    // edited and some rows deleted, through the triggers' update and delete paths.
    QStringList fill(test::SearchStack& stack) {
        QStringList stored;
        const QString decoy = test::paddedId(QStringLiteral("decoy"));
        stack.addProject(decoy);
        QStringList nodes;
        // Mostly 1 to 12 nodes, and in one project out of four 1 to 80.
        const int nodeCount = 1 + below(below(4) == 0 ? 80 : 12);
        for (int n = 0; n < nodeCount; ++n) {
            // About one node in six goes to the decoy project. Its texts are added to the stored
            // ones all the same, so queries also aim at rows the search must leave out.
            const bool elsewhere = below(6) == 0;
            const QString name = text();
            stored << name;
            const QString node = stack.addNode(name, QStringLiteral("item"), QString(), elsewhere ? decoy : QString());
            nodes << node;
            for (int d = below(4); d > 0; --d) {
                const QString description = below(4) == 0 ? QString() : text();
                const QString tags = pick(kTags);
                const QString title = text();
                stored << title << description << tags;
                stack.addEvent(node, title, description, tags);
            }
            if (below(2) == 0) {
                const QString key = text();
                const QString value = text();
                stored << key << value;
                stack.addGeneralData(node, key, value);
            }
            if (below(2) == 0) {
                const QString key = text();
                const QString value = text();
                stored << key << value;
                stack.addMaintenanceData(node, key, value);
            }
            for (int d = below(3); d > 0; --d) {
                const QString remark = text();
                stored << remark;
                stack.addRemark(node, remark);
            }
            if (below(2) == 0) {
                const QString media = text() + QStringLiteral(".jpg");
                stored << media;
                stack.addMedia(node, media);
            }
            if (below(2) == 0) {
                const QString parameterName = text();
                stored << parameterName;
                const QString parameter = stack.addParameter(node, parameterName);
                const QString value = text();
                stored << value;
                stack.addValue(parameter, node, value, below(2) == 0 ? std::nullopt : std::optional<QString>(text()));
            }
        }
        db::SqliteConnection& connection = stack.database->connection();
        for (int edits = below(6); edits > 0; --edits) {
            const QString edited = text();
            stored << edited;
            // random() is SQLite's own generator, so the seed does not settle which remark is
            // edited. Without any remark the subquery gives NULL and no row is updated.
            connection.execute(QStringLiteral("UPDATE remarks SET remark = ? WHERE rowid = (SELECT rowid FROM "
                                              "remarks ORDER BY random() LIMIT 1)"),
                               {edited});
            connection.execute(QStringLiteral("UPDATE nodes SET name = ? WHERE id = ?"), {edited, pick(nodes)});
            connection.execute(
                QStringLiteral("UPDATE events SET tags = ? WHERE rowid = (SELECT min(rowid) FROM events)"),
                {pick(kTags)});
        }
        // The texts of deleted rows stay in the stored list, so some queries look for text that a
        // stale index entry could still name.
        for (int deletes = below(4); deletes > 0; --deletes) {
            connection.execute(QStringLiteral("DELETE FROM events WHERE rowid = (SELECT max(rowid) FROM events)"));
            connection.execute(QStringLiteral("DELETE FROM remarks WHERE rowid = (SELECT min(rowid) FROM remarks)"));
        }
        return stored;
    }

private:
    std::mt19937 m_random;
};

// The index picks rows, the row test decides: over random projects, with texts beyond ASCII, tags of
// every shape and queries full of FTS5 syntax, the indexed search finds what the scan finds, in order.
TEST(SearchIndexPropertyTest, TheIndexedSearchFindsWhatTheScanFindsInTheSameOrder) {
    int compared = 0;
    int narrowed = 0;
    for (quint32 seed = 1; seed <= 200; ++seed) {
        RandomProject random(seed);
        test::SearchStack stack;
        const QStringList stored = random.fill(stack);
        SearchQueryOperations indexed(stack.database);
        // Works on the same database as the indexed search, so any difference comes from the way
        // rows are found.
        SearchQueryOperations scan(stack.database, SearchQueryOperations::IndexUse::never);
        for (int q = 0; q < 12; ++q) {
            const QString query = random.query(stored);
            const QList<RawSearchResult> expected = scan.searchRaw(stack.project, query);
            ASSERT_EQ(describeHits(indexed.searchRaw(stack.project, query)), describeHits(expected))
                << "seed " << seed << " query " << query.toStdString();
            // The described hits are compared first because they make a failure readable. This
            // second check covers every field the results compare by.
            ASSERT_TRUE(indexed.searchRaw(stack.project, query) == expected)
                << "seed " << seed << " query " << query.toStdString();
            ++compared;
            // Counts the queries for which a match expression exists at all. Those without three
            // ASCII characters in a row give none.
            narrowed += db::searchIndexMatch(query.trimmed().toLower(), false).has_value() ? 1 : 0;
        }
    }
    // A good share of the comparisons went through the index.
    EXPECT_GT(narrowed, compared / 3);
}

// Every character whose lower case holds ASCII is found through the index by that ASCII.
TEST(SearchIndexPropertyTest, CharactersLoweredIntoAsciiAreFoundByTheirAscii) {
    test::SearchStack stack;
    const QString node = stack.addNode(QStringLiteral("Anlage"), QStringLiteral("main"));
    QStringList lowered;
    // Covers every code point above ASCII up to U+10FFFF, so the check does not rest on a
    // hand-written list of special characters.
    for (char32_t c = 0x80; c < 0x110000; ++c) {
        // Surrogate code points are no characters by themselves and cannot be stored as text.
        if (c >= 0xD800 && c < 0xE000) {
            continue;
        }
        const QString text = QString::fromUcs4(&c, 1);
        const QString lower = text.toLower();
        // The Kelvin sign U+212A, for example, lowers to a plain k. It is then stored as it is
        // between "ab" and "yz", while the query asks for "abkyz".
        if (std::any_of(lower.begin(), lower.end(), [](QChar l) { return l.unicode() < 0x80; })) {
            stack.addRemark(node, QStringLiteral("ab") + text + QStringLiteral("yz"));
            lowered << QStringLiteral("ab") + lower + QStringLiteral("yz");
        }
    }
    ASSERT_FALSE(lowered.isEmpty());
    SearchQueryOperations indexed(stack.database);
    SearchQueryOperations scan(stack.database, SearchQueryOperations::IndexUse::never);
    for (const QString& text : lowered) {
        // The first and last three characters put the lowered character at either end of a
        // trigram: "abk" and "kyz" for the Kelvin sign.
        for (const QString& query : {text, text.left(3), text.right(3)}) {
            const QList<RawSearchResult> expected = scan.searchRaw(stack.project, query);
            // Makes sure the comparison below is not between two empty lists.
            EXPECT_FALSE(expected.isEmpty());
            EXPECT_EQ(describeHits(indexed.searchRaw(stack.project, query)), describeHits(expected))
                << query.toStdString();
        }
    }
}

TEST(SearchIndexMatchTest, QueriesBecomeQuotedTrigramsOfTheirLongestAsciiRun) {
    struct Case {
        const char* label;
        QString query;
        std::optional<QString> match;
    };
    // The window of three moves one character at a time: "aaaa" gives "aaa" twice, which is kept
    // once. In a"b* the quote is doubled inside the quoted string, as FTS5 requires. "kühlung"
    // splits at the ü, and the longer run "hlung" gives hlu, lun and ung. In "für ü" the longest
    // run is "r " with two characters, so there is no expression.
    const QList<Case> cases = {
        {"too short", QStringLiteral("pu"), std::nullopt},
        {"one trigram", QStringLiteral("pum"), QStringLiteral(R"(("pum"))")},
        {"repeated trigrams once", QStringLiteral("aaaa"), QStringLiteral(R"(("aaa"))")},
        {"quotes doubled", QStringLiteral("a\"b*"), QStringLiteral(R"(("a""b" AND """b*"))")},
        {"syntax stays text", QStringLiteral("x AND"), QStringLiteral(R"(("x a" AND " an" AND "and"))")},
        {"longest ascii run", QStringLiteral("kühlung"), QStringLiteral(R"(("hlu" AND "lun" AND "ung"))")},
        {"no ascii run of three", QStringLiteral("für ü"), std::nullopt},
    };
    for (const Case& c : cases) {
        // Lowered before the call, as the expected trigrams show: "AND" arrives as "and" and is
        // ordinary text.
        EXPECT_EQ(db::searchIndexMatch(c.query.toLower(), false), c.match) << c.label;
    }
    // With true the trigrams are joined by OR to a string of three U+0001 characters, so a row
    // whose indexed text holds that marker matches whatever the query is.
    EXPECT_EQ(db::searchIndexMatch(QStringLiteral("pum"), true),
              std::optional<QString>(QStringLiteral(R"(("pum") OR ")") + QString(3, QChar(1)) + QLatin1Char('"')));
}

// The user and project rows the nodes of a file-backed test belong to.
void seedOwnerAndProject(test::MigratedDatabase& database, const QString& user, const QString& project) {
    // The user goes in first because the project row refers to it.
    database.insert(db::UsersCompanion::insert(user, QStringLiteral("Ada"), QStringLiteral("ada"),
                                               QStringLiteral("ada@example.org"), test::SearchStack::kSeedTime,
                                               test::SearchStack::kSeedTime));
    database.insert(db::ProjectsCompanion::insert(project, QStringLiteral("Plant"), user, test::SearchStack::kSeedTime,
                                                  test::SearchStack::kSeedTime));
}

// A file without the index (an older version's, or one whose index was dropped) gets it at open, built
// from its rows; the next open finds it whole and builds nothing.
TEST(SearchIndexOpenTest, AFileWithoutTheIndexGetsItAtOpen) {
    const QString path = test::testDir() + QStringLiteral("/tovrin.sqlite");
    const QString user = test::paddedId(QStringLiteral("user"));
    const QString project = test::paddedId(QStringLiteral("project"));
    {
        // This scope ends before the file is opened again, so the next open starts from what is on
        // disk.
        test::MigratedDatabase database(path);
        seedOwnerAndProject(database, user, project);
        database.insert(db::NodesCompanion::insert(test::paddedId(QStringLiteral("feed")), user, project,
                                                   QStringLiteral("Feed Pump"), QStringLiteral("main"),
                                                   test::SearchStack::kSeedTime, test::SearchStack::kSeedTime, {}));
        db::SqliteConnection& connection = database.connection();
        for (const db::SearchIndexedTable& table : db::searchIndexedTables()) {
            // The triggers have to go along with the index table, or the insert after this loop
            // would make them write to a table that no longer exists.
            for (const char* suffix : {"_ai", "_au", "_ad"}) {
                connection.execute(QStringLiteral("DROP TRIGGER ") +
                                   db::quoteIdentifier(db::searchIndexName(table.table) + QString::fromLatin1(suffix)));
            }
            connection.execute(QStringLiteral("DROP TABLE ") + db::quoteIdentifier(db::searchIndexName(table.table)));
        }
        // Rows written without the index.
        database.insert(db::NodesCompanion::insert(test::paddedId(QStringLiteral("motor")), user, project,
                                                   QStringLiteral("Pump motor"), QStringLiteral("item"),
                                                   test::SearchStack::kSeedTime, test::SearchStack::kSeedTime, {}));
    }
    {
        // Started before the open, since the build is logged while the file is being opened.
        test::LogCapture capture;
        auto database = std::make_shared<db::Database>(test::MigratedDatabase::options(path));
        // Called for its effect alone: the file has to be open before the log is read.
        database->connection();
        const auto built = capture.withMessage(QStringLiteral("Search index built"));
        ASSERT_EQ(built.size(), 1);
        // Every index was dropped, so the log entry must name as many tables as there are indexed
        // ones.
        EXPECT_EQ((*built[0].data)["tables"].size(), db::searchIndexedTables().size());
        // Asks the index table directly, past the search code. "Feed Pump" was written before the
        // drop and "Pump motor" after it, so two rows show that the build read both.
        const auto rows = database->connection().select(
            QStringLiteral("SELECT rowid FROM search_nodes WHERE search_nodes MATCH ?"), {QStringLiteral("\"pum\"")});
        EXPECT_EQ(rows.size(), 2u);
        SearchQueryOperations operations(database);
        EXPECT_EQ(describeHits(operations.searchRaw(project, QStringLiteral("pump"))),
                  QStringList({QStringLiteral("node Feed Pump"), QStringLiteral("node Pump motor")}));
    }
    {
        test::LogCapture capture;
        db::Database database(test::MigratedDatabase::options(path));
        database.connection();
        EXPECT_TRUE(capture.withMessage(QStringLiteral("Search index built")).isEmpty());
    }
}

// Another program that renumbers a table's rows (as a VACUUM may, these tables having no INTEGER
// PRIMARY KEY) leaves the index naming the wrong rows; the next open sees it and rebuilds that index.
TEST(SearchIndexOpenTest, RowsRenumberedBehindTheIndexGetItRebuiltAtOpen) {
    const QString path = test::testDir() + QStringLiteral("/renumbered.sqlite");
    const QString user = test::paddedId(QStringLiteral("user"));
    const QString project = test::paddedId(QStringLiteral("project"));
    {
        test::MigratedDatabase database(path);
        seedOwnerAndProject(database, user, project);
        for (const char* name : {"Valve", "Feed Pump", "Pump motor", "Strainer"}) {
            database.insert(db::NodesCompanion::insert(test::paddedId(QString::fromLatin1(name)), user, project,
                                                       QString::fromLatin1(name), QStringLiteral("item"),
                                                       test::SearchStack::kSeedTime, test::SearchStack::kSeedTime, {}));
        }
        db::SqliteConnection& connection = database.connection();
        // Removes the row stored first, which leaves a gap at the start of the rowids.
        connection.execute(QStringLiteral("DELETE FROM nodes WHERE name = 'Valve'"));
        // Renumbered as a rebuild of the table would: the gap closes, the index is not told.
        connection.execute(QStringLiteral("UPDATE nodes SET rowid = -rowid"));
        // The four inserts took rowids 1 to 4, and 2, 3 and 4 remain after the delete. They became
        // -2, -3 and -4 above and become 1, 2 and 3 here. Going through negative numbers keeps a
        // row from landing on a rowid that another row still holds.
        connection.execute(QStringLiteral("UPDATE nodes SET rowid = -rowid - 1"));
    }
    test::LogCapture capture;
    auto database = std::make_shared<db::Database>(test::MigratedDatabase::options(path));
    database->connection();
    const auto built = capture.withMessage(QStringLiteral("Search index built"));
    ASSERT_EQ(built.size(), 1);
    // Just the renumbered table is rebuilt; the other indexes still fit their rows and are left
    // alone.
    EXPECT_EQ((*built[0].data)["tables"], Json::array({"nodes"}));
    SearchQueryOperations operations(database);
    EXPECT_EQ(describeHits(operations.searchRaw(project, QStringLiteral("pump"))),
              QStringList({QStringLiteral("node Feed Pump"), QStringLiteral("node Pump motor")}));
}

// A file without the indexes the search reads rows in order through (an older version's) gets them at
// open.
TEST(SearchIndexOpenTest, AFileWithoutTheOrderIndexesGetsThemAtOpen) {
    const QString path = test::testDir() + QStringLiteral("/ordered.sqlite");
    const QStringList names = {QStringLiteral("idx_nodes_project_created"), QStringLiteral("idx_nodes_project_id"),
                               QStringLiteral("idx_perf_values_node")};
    // Keeps the order of names, so the result equals names exactly when all of them are there.
    const auto present = [&](db::Database& database) {
        QStringList found;
        for (const QString& name : names) {
            if (!database.connection()
                     .select(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?"), {name})
                     .empty()) {
                found << name;
            }
        }
        return found;
    };
    {
        test::MigratedDatabase database(path);
        EXPECT_EQ(present(database), names);
        for (const QString& name : names) {
            database.connection().execute(QStringLiteral("DROP INDEX ") + db::quoteIdentifier(name));
        }
        // Without this check the test could pass on indexes that were never dropped.
        ASSERT_TRUE(present(database).isEmpty());
    }
    // No index is created by the test after this point, so whatever present() finds was added by
    // opening the file.
    db::Database database(test::MigratedDatabase::options(path));
    EXPECT_EQ(present(database), names);
}

// The scan reads every kind in search order through indexes, with no sort of the project's rows before
// the first one, so it ends as soon as a kind has its hits.
TEST(SearchOrderTest, TheScanReadsEveryKindInOrderWithoutASort) {
    test::SearchStack stack;
    const QString node = stack.addNode(QStringLiteral("Unit"), QStringLiteral("main"));
    stack.addRemark(node, QStringLiteral("noted"));
    // Forgets the statements of the seeding, so the record starts with those of the search.
    stack.queries->statements.clear();
    // A single letter makes no trigram, so the search has to scan even though the index is not
    // switched off.
    SearchQueryOperations(stack.database).searchRaw(stack.project, QStringLiteral("e"));
    // The first eight statements are the reads of the kinds, each taking the project id as its one
    // parameter, which the plan query below relies on.
    const QStringList statements = stack.queries->statements.mid(0, 8);
    ASSERT_EQ(statements.size(), 8);
    for (const QString& sql : statements) {
        QStringList plan;
        for (const db::SqlRow& row :
             stack.database->connection().select(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, {stack.project})) {
            plan << row.value(QStringLiteral("detail")).toText();
        }
        const QString described = plan.join(QStringLiteral("; "));
        // SQLite names a sort of the rows "TEMP B-TREE FOR ORDER BY" in its plan, and an index
        // built just for the one query "AUTOMATIC". A step that begins with "SCAN " walks a whole
        // table or index instead of searching in it.
        EXPECT_FALSE(described.contains(QStringLiteral("TEMP B-TREE FOR ORDER BY"))) << described.toStdString();
        EXPECT_FALSE(described.contains(QStringLiteral("AUTOMATIC"))) << described.toStdString();
        for (const QString& step : plan) {
            EXPECT_FALSE(step.startsWith(QStringLiteral("SCAN "))) << described.toStdString();
        }
    }
}

// A word more rows hold than the index may name for one kind is found by walking the kind's rows in
// search order: the same hits in the same order as the scan, rows of other projects left out, and at
// the limit the named rows are still read one by one. Remarks go to the two nodes in turn, the later
// node first, so their order differs from the order they were stored in.
TEST(SearchCommonWordTest, AWordManyRowsHoldIsWalkedInSearchOrder) {
    // holders is the number of remarks with the word across both projects, and walked tells which
    // of the two ways of reading is expected.
    struct Case {
        const char* label;
        int holders;
        bool walked;
    };
    const QList<Case> cases = {
        {"at the limit", SearchQueryOperations::kMostIndexCandidates, false},
        {"past the limit", SearchQueryOperations::kMostIndexCandidates + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::SearchStack stack;
        const QString decoy = test::paddedId(QStringLiteral("decoy"));
        stack.addProject(decoy);
        const QString first = stack.addNode(QStringLiteral("Unit A"), QStringLiteral("main"));
        const QString second = stack.addNode(QStringLiteral("Unit B"), QStringLiteral("item"), first);
        const QString elsewhere = stack.addNode(QStringLiteral("Unit C"), QStringLiteral("main"), QString(), decoy);
        QStringList expected;
        // The first 100 remarks go to the decoy project. From then on even numbers go to the
        // second node and odd ones to the first, so 100 is stored before 101 but belongs to the
        // later node. The expected hits are therefore 101, 103, 105 and so on; those of the first
        // node fill the limit before the second node's turn comes.
        for (int i = 0; i < c.holders; ++i) {
            const QString remark = QStringLiteral("Pump check %1").arg(i);
            if (i < 100) {
                stack.addRemark(elsewhere, remark);
            } else if (i % 2 == 0) {
                stack.addRemark(second, remark);
            } else {
                stack.addRemark(first, remark);
                expected << QStringLiteral("remark ") + remark;
            }
        }
        expected = expected.mid(0, SearchQueryOperations::kResultLimit);
        stack.queries->statements.clear();
        const QList<RawSearchResult> results =
            SearchQueryOperations(stack.database).searchRaw(stack.project, QStringLiteral("pump"));
        // Copied before the scan below runs, because its statements would be recorded in the same
        // list.
        const QStringList statements = stack.queries->statements;
        EXPECT_EQ(describeHits(results), expected);
        const QList<RawSearchResult> scanned =
            SearchQueryOperations(stack.database, SearchQueryOperations::IndexUse::never)
                .searchRaw(stack.project, QStringLiteral("pump"));
        EXPECT_TRUE(results == scanned);
        const auto read = [&](const QString& piece) {
            return std::any_of(statements.begin(), statements.end(),
                               [&](const QString& sql) { return sql.contains(piece); });
        };
        // SQLite keeps the table order of a CROSS JOIN, so the text shows the way taken. With
        // nodes outside, the rows are walked in search order; with remarks outside, the named
        // remarks are read first and their nodes looked up.
        EXPECT_EQ(read(QStringLiteral("FROM \"nodes\" AS n CROSS JOIN \"remarks\" AS d ON d.node_id = n.id")),
                  c.walked);
        EXPECT_EQ(read(QStringLiteral("FROM \"remarks\" AS d CROSS JOIN \"nodes\" AS n")), !c.walked);
    }
}

// Each kind stops at the hits the results can take: a project with many matching rows reads the first
// ones only.
TEST(SearchIndexLimitTest, EachKindStopsAtTheHitsItKeeps) {
    test::SearchStack stack;
    const QString node = stack.addNode(QStringLiteral("Unit"), QStringLiteral("main"));
    for (int i = 0; i < 300; ++i) {
        stack.addRemark(node, QStringLiteral("pump remark %1").arg(i));
    }
    // "pump" can go through the index, while "e" is too short for it and is scanned. Both occur in
    // every remark and neither in the node name "Unit", so all hits are remarks.
    for (const QString& query : {QStringLiteral("pump"), QStringLiteral("e")}) {
        const QList<RawSearchResult> results = SearchQueryOperations(stack.database).searchRaw(stack.project, query);
        ASSERT_EQ(results.size(), 50);
        // The remarks are numbered from 0 in the order they were stored, so the fiftieth hit is
        // number 49.
        EXPECT_EQ(results.back().matchedText, QStringLiteral("pump remark 49")) << query.toStdString();
    }
}

} // namespace
} // namespace tovrin
