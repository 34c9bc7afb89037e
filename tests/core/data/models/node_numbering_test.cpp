/*
 * Tests how nodes are numbered from their parent-child relations: a child's number is its place,
 * counted from 1, among its parent's relations in creation order. fromOrderedRelations() trusts
 * the order it is given, while fromRelations() sorts first, by creation second and then by id.
 * Most tests build a small tree with numberingEdge() and read back the numbers or the relations
 * kept for each parent. The last one compares the sort in memory with the database's own order, as
 * both must lead to the same numbers.
 */
#include "core/data/models/node_numbering.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Falls on a whole second, so offsets of 3'100'000 and 3'900'000 microseconds in the last test
// land in the same second.
const DateTime kNumberingT0 = DateTime::local(2024, 3, 5, 14, 7, 9);

// Ids are single letters so the trees read plainly; `second` is the numberingEdge's creation time after kNumberingT0.
RelationModel numberingEdge(const QString& id, const QString& parent, const QString& child, int second) {
    const DateTime at = kNumberingT0.add(std::chrono::seconds(second));
    return RelationModel(id, parent, child, QStringLiteral("u"), QStringLiteral("p"), std::nullopt, at, at);
}

// Keeps the list's order, so one comparison checks both which relations are there and how they are
// ordered.
QStringList numberingIdsOf(const QList<Relation>& relations) {
    QStringList ids;
    for (const Relation& relation : relations) {
        ids << relation.id();
    }
    return ids;
}

TEST(NodeNumberingTest, SiblingsAreNumberedInTheOrderTheirEdgesWereCreated) {
    // Counting starts again under each parent: B and C are 1 and 2 under A, and D is 1 under B.
    // The number is the place alone, not a path such as "1.1".
    const NodeNumbering numbering = NodeNumbering::fromOrderedRelations({
        numberingEdge(QStringLiteral("r1"), QStringLiteral("A"), QStringLiteral("B"), 0),
        numberingEdge(QStringLiteral("r2"), QStringLiteral("A"), QStringLiteral("C"), 5),
        numberingEdge(QStringLiteral("r3"), QStringLiteral("B"), QStringLiteral("D"), 6),
    });
    EXPECT_EQ(numbering.numberOf(QStringLiteral("B")), QStringLiteral("1"));
    EXPECT_EQ(numbering.numberOf(QStringLiteral("C")), QStringLiteral("2"));
    EXPECT_EQ(numbering.numberOf(QStringLiteral("D")), QStringLiteral("1"));
    EXPECT_EQ(numbering.numberOf(QStringLiteral("A")), QStringLiteral("1")); // the root is nobody's child
    EXPECT_EQ(numbering.numberOf(QStringLiteral("orphan")), QStringLiteral("1"));
    // numberOf() also answers "1" for a node without an entry, so only numbers() can tell the root
    // from a first child. The three entries are B, C and D.
    EXPECT_FALSE(numbering.numbers().contains(QStringLiteral("A")));
    EXPECT_EQ(numbering.numbers().size(), 3);
}

TEST(NodeNumberingTest, EachParentKeepsItsRelationsInCreationOrder) {
    // B's relation r2 stands between two of A's, so grouping has to bring r1 and r3 together
    // without changing their order.
    const NodeNumbering numbering = NodeNumbering::fromOrderedRelations({
        numberingEdge(QStringLiteral("r1"), QStringLiteral("A"), QStringLiteral("B"), 0),
        numberingEdge(QStringLiteral("r2"), QStringLiteral("B"), QStringLiteral("D"), 1),
        numberingEdge(QStringLiteral("r3"), QStringLiteral("A"), QStringLiteral("C"), 2),
    });
    EXPECT_EQ(numberingIdsOf(numbering.relationsOf(QStringLiteral("A"))),
              (QStringList{QStringLiteral("r1"), QStringLiteral("r3")}));
    EXPECT_EQ(numberingIdsOf(numbering.relationsOf(QStringLiteral("B"))), (QStringList{QStringLiteral("r2")}));
    EXPECT_TRUE(numbering.relationsOf(QStringLiteral("C")).isEmpty());
    // Only A and B have children; asking for the leaf C just above added no entry.
    EXPECT_EQ(numbering.relationsByParent().size(), 2);
    const Relation first = numbering.relationsOf(QStringLiteral("A")).first();
    EXPECT_EQ(first.parentId(), QStringLiteral("A"));
    EXPECT_EQ(first.childId(), QStringLiteral("B"));
    EXPECT_EQ(first.createdAt(), kNumberingT0);
}

TEST(NodeNumberingTest, EdgesOfTheSameSecondAreOrderedByTheirIds) {
    // Given out of order: the sort puts r2 (C) before r3 (B) although both share one second.
    const NodeNumbering numbering = NodeNumbering::fromRelations({
        numberingEdge(QStringLiteral("r3"), QStringLiteral("A"), QStringLiteral("B"), 1),
        numberingEdge(QStringLiteral("r9"), QStringLiteral("A"), QStringLiteral("E"), 2),
        numberingEdge(QStringLiteral("r2"), QStringLiteral("A"), QStringLiteral("C"), 1),
        numberingEdge(QStringLiteral("r1"), QStringLiteral("A"), QStringLiteral("D"), 0),
    });
    // Sorted by second, r1 is at 0, r2 and r3 at 1, and r9 at 2, so D, C, B and E take the numbers
    // 1 to 4.
    EXPECT_EQ(numbering.numberOf(QStringLiteral("D")), QStringLiteral("1"));
    EXPECT_EQ(numbering.numberOf(QStringLiteral("C")), QStringLiteral("2"));
    EXPECT_EQ(numbering.numberOf(QStringLiteral("B")), QStringLiteral("3"));
    EXPECT_EQ(numbering.numberOf(QStringLiteral("E")), QStringLiteral("4"));
    EXPECT_EQ(numberingIdsOf(numbering.relationsOf(QStringLiteral("A"))),
              (QStringList{QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3"), QStringLiteral("r9")}));
}

TEST(NodeNumberingTest, AChildOfTwoParentsTakesItsNumberFromTheParentWalkedLast) {
    // Parents are walked in the order their first numberingEdge was met. P comes first, so Q's list, walked
    // last, decides: X is 1 although its numberingEdge under P (number 2) is the newer one.
    const NodeNumbering pFirst = NodeNumbering::fromOrderedRelations({
        numberingEdge(QStringLiteral("r1"), QStringLiteral("P"), QStringLiteral("A"), 0),
        numberingEdge(QStringLiteral("r2"), QStringLiteral("Q"), QStringLiteral("X"), 1),
        numberingEdge(QStringLiteral("r3"), QStringLiteral("P"), QStringLiteral("X"), 2),
    });
    EXPECT_EQ(pFirst.numberOf(QStringLiteral("X")), QStringLiteral("1"));

    // Now Q is met first and gives X the number 1. P is walked last, lists A and then X, and
    // replaces that with 2.
    const NodeNumbering qFirst = NodeNumbering::fromOrderedRelations({
        numberingEdge(QStringLiteral("r1"), QStringLiteral("Q"), QStringLiteral("X"), 0),
        numberingEdge(QStringLiteral("r2"), QStringLiteral("P"), QStringLiteral("A"), 1),
        numberingEdge(QStringLiteral("r3"), QStringLiteral("P"), QStringLiteral("X"), 2),
    });
    EXPECT_EQ(qFirst.numberOf(QStringLiteral("X")), QStringLiteral("2"));
}

TEST(NodeNumberingTest, NoRelationsNumberEveryNodeOne) {
    const NodeNumbering numbering = NodeNumbering::fromRelations({});
    EXPECT_TRUE(numbering.numbers().isEmpty());
    // This is the answer for a node without an entry, since the map of numbers is empty.
    EXPECT_EQ(numbering.numberOf(QStringLiteral("A")), QStringLiteral("1"));
    EXPECT_TRUE(numbering.relationsOf(QStringLiteral("A")).isEmpty());
}

TEST(NodeNumberingTest, SortingMatchesTheDatabaseOrder) {
    const auto id = [](const char* tail) {
        // Pads with zeros on the left to 26 characters, the length of a ULID: "r7" becomes 24
        // zeros and "r7". Tails of equal length get the same padding, so the tails alone decide
        // the order of the relation ids.
        return QString(26 - int(qstrlen(tail)), QLatin1Char('0')) + QString::fromUtf8(tail);
    };
    test::MigratedDatabase database;
    const QString user = id("U");
    const QString project = id("P");
    // The relations refer to this user, this project and the five nodes, so those rows are
    // inserted before them.
    database.insert(db::UsersCompanion::insert(user, QStringLiteral("Ada"), QStringLiteral("ada"),
                                               QStringLiteral("ada@example.org"), kNumberingT0, kNumberingT0));
    database.insert(db::ProjectsCompanion::insert(project, QStringLiteral("Plant"), user, kNumberingT0, kNumberingT0));
    for (const char* node : {"A", "B", "C", "D", "E"}) {
        database.insert(db::NodesCompanion::insert(id(node), user, project, QStringLiteral("n"), QStringLiteral("item"),
                                                   kNumberingT0, kNumberingT0));
    }
    // Storage keeps whole seconds: r5 comes before r7 by id although it was created later in that second.
    const QList<std::tuple<const char*, const char*, qint64>> edges = {
        {"r7", "B", 3'100'000}, {"r5", "C", 3'900'000}, {"ra", "D", 1'500'000}, {"R9", "E", 3'000'000}};
    QList<RelationModel> models;
    for (const auto& [relationId, child, micros] : edges) {
        const DateTime at = DateTime::fromMicrosecondsSinceEpoch(kNumberingT0.microsecondsSinceEpoch() + micros);
        // The model keeps the microseconds that storage drops, so the sort must disregard them by
        // itself to agree with the database.
        const RelationModel model(id(relationId), id("A"), id(child), user, project, std::nullopt, at, at);
        database.insert(model.toInsertCompanion());
        models << model;
    }

    QStringList fromDatabase;
    QList<RelationModel> rows;
    // This is the reference order: whole seconds first, then the id.
    for (const db::Relation& row : database.select(database.relations(), {}, QStringLiteral("created_at, id"))) {
        fromDatabase << row.id;
        rows << RelationModel::fromRow(row);
    }
    // The models are still in the order r7, r5, ra, R9, so a sort that did nothing would fail the
    // comparison.
    NodeNumbering::sortInCreationOrder(models);
    QStringList sorted;
    for (const RelationModel& model : models) {
        sorted << model.id();
    }
    // "ra" falls in second 1 and the others in second 3, where the id decides. Uppercase sorts
    // before lowercase, so "R9" precedes "r5" and "r7"; ignoring case would put it last. Comparing
    // microseconds would put "r7" before "r5".
    EXPECT_EQ(sorted, (QStringList{id("ra"), id("R9"), id("r5"), id("r7")}));
    EXPECT_EQ(sorted, fromDatabase);
    // The rows are already in database order, so no sort is needed. B hangs on r7, the fourth
    // relation under A, and so gets "4".
    EXPECT_EQ(NodeNumbering::fromOrderedRelations(rows).numberOf(id("B")), QStringLiteral("4"));
}

} // namespace
} // namespace tovrin
