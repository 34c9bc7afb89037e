/*
 * Checks the node entity and the small value objects it is made of: equality, partial copies and
 * the empty placeholder. A helper builds the same node anew on each call, so equality is tested
 * between separate objects and copies can be compared with an untouched original. Time comes from
 * a fake clock where the code under test would read the current time.
 */
#include "core/domain/entities/node.h"
#include "core/domain/value_objects/device_id.h"
#include "core/domain/value_objects/user_id.h"
#include "support/fake_wall_clock.h"
#include "support/qstring_printers.h"

#include <QSet>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

const DateTime kEntityCreated = DateTime::local(2024, 3, 5, 14, 7, 9);
// Used only as the new update time of a copy. The sample node has the creation time in both
// places, so a replaced value can be told from a kept one.
const DateTime kEntityUpdated = DateTime::local(2024, 3, 6, 8, 0, 0);

// The source is fixed to the sample node "pump"; callers choose only the edge id and the child.
Relation nodeEdge(const QString& id, const QString& child) {
    return Relation(id, QStringLiteral("pump"), child, QStringLiteral("ada"), QStringLiteral("plant"), std::nullopt,
                    kEntityCreated, kEntityCreated);
}

Node pump() {
    return Node(NodeId(QStringLiteral("pump")), NodeName(QStringLiteral("Feed pump")), QStringLiteral("ada"),
                QStringLiteral("plant"), NodeType::item, NodeNumber(QStringLiteral("3")),
                QStringLiteral("Left of the boiler"), kEntityCreated, kEntityCreated,
                {nodeEdge(QStringLiteral("r1"), QStringLiteral("motor"))});
}

TEST(DomainNodeTest, ValueObjectsCompareByTheirText) {
    EXPECT_EQ(NodeId(QStringLiteral("a")), NodeId(QStringLiteral("a")));
    EXPECT_NE(NodeName(QStringLiteral("a")), NodeName(QStringLiteral("b")));
    EXPECT_EQ(NodeNumber(QStringLiteral("2")).value(), QStringLiteral("2"));
    // A set needs hashing to agree with equality: two separately built ids with the same text must
    // collapse into one element.
    EXPECT_EQ(QSet<DeviceId>({DeviceId(QStringLiteral("d")), DeviceId(QStringLiteral("d"))}).size(), 1);
    EXPECT_EQ(UserId(QStringLiteral("01HQ")).toString(), QStringLiteral("UserId(01HQ)"));
}

TEST(DomainNodeTest, CopyWithReplacesOnlyWhatIsGiven) {
    const Node original = pump();
    EXPECT_EQ(original.copyWith(), original);

    // These edges still name "pump" as their source while the copy gets the id "pump2". The copy
    // returns them unchanged, so copying does not rewrite the edges to the new id.
    const QList<Relation> relations = {nodeEdge(QStringLiteral("r2"), QStringLiteral("valve")),
                                       nodeEdge(QStringLiteral("r3"), QStringLiteral("seal"))};
    const Node copy = original.copyWith(NodeId(QStringLiteral("pump2")), NodeName(QStringLiteral("Spare pump")),
                                        relations, kEntityUpdated);
    EXPECT_EQ(copy.id(), NodeId(QStringLiteral("pump2")));
    EXPECT_EQ(copy.name(), NodeName(QStringLiteral("Spare pump")));
    EXPECT_EQ(copy.relations(), relations);
    EXPECT_EQ(copy.updatedAt(), kEntityUpdated);
    EXPECT_EQ(copy.userId(), original.userId());
    EXPECT_EQ(copy.projectId(), original.projectId());
    EXPECT_EQ(copy.type(), original.type());
    EXPECT_EQ(copy.number(), original.number());
    EXPECT_EQ(copy.description(), original.description());
    EXPECT_EQ(copy.createdAt(), original.createdAt());

    // The arguments are positional, so nullopt is passed for the id to reach the name. It means
    // keep the old value, not clear it.
    const Node renamed = original.copyWith(std::nullopt, NodeName(QStringLiteral("Main pump")));
    EXPECT_EQ(renamed.id(), original.id());
    EXPECT_EQ(renamed.relations(), original.relations());
    EXPECT_EQ(renamed.updatedAt(), original.updatedAt());
}

TEST(DomainNodeTest, EqualityLooksAtEveryField) {
    EXPECT_EQ(pump(), pump());
    // An empty list is a given value, unlike nullopt, and so removes the node's edges.
    EXPECT_NE(pump(), pump().copyWith(std::nullopt, std::nullopt, QList<Relation>{}));
    // Repeats the sample field by field with only the description missing, so the inequality can
    // come from nothing else.
    const Node other(NodeId(QStringLiteral("pump")), NodeName(QStringLiteral("Feed pump")), QStringLiteral("ada"),
                     QStringLiteral("plant"), NodeType::item, NodeNumber(QStringLiteral("3")), std::nullopt,
                     kEntityCreated, kEntityCreated, {nodeEdge(QStringLiteral("r1"), QStringLiteral("motor"))});
    EXPECT_NE(pump(), other); // description absent vs present
}

TEST(DomainNodeTest, EmptyIsAPlaceholderStampedWithTheWallClock) {
    // The clock is set with a UTC time, but the placeholder's stamp must be in local form, as
    // checked below, while still being equal to the clock's time.
    const test::FakeWallClock clock(DateTime::utc(2026, 1, 2, 3, 4, 5, 678));
    const Node node = Node::empty(clock);
    EXPECT_TRUE(node.id().value().isEmpty());
    EXPECT_TRUE(node.name().value().isEmpty());
    EXPECT_TRUE(node.userId().isEmpty());
    EXPECT_TRUE(node.projectId().isEmpty());
    EXPECT_EQ(node.type(), NodeType::none);
    // The number starts at "1" while the texts around it are empty, so a placeholder cannot be
    // recognised by all its texts being empty.
    EXPECT_EQ(node.number(), NodeNumber(QStringLiteral("1")));
    EXPECT_EQ(node.description(), std::nullopt);
    EXPECT_EQ(node.createdAt(), clock.now());
    EXPECT_FALSE(node.createdAt().isUtc());
    EXPECT_EQ(node.updatedAt(), clock.now());
    EXPECT_TRUE(node.relations().isEmpty());
}

} // namespace
} // namespace tovrin
