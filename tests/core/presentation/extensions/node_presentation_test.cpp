/*
 * Checks how node types and nodes become display names, colours and labels. The name and label
 * checks need translations that echo their keys; that mode is shared state, so the test that loads
 * real entries switches it back on at the end.
 */
#include "core/presentation/extensions/node_presentation.h"
#include "core/presentation/extensions/node_type_presentation.h"
#include "core/util/translations.h"
#include "support/fake_wall_clock.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Only type and number matter to the label; the timestamps come from a fake clock, so no node
// depends on the real time.
Node nodeOf(NodeType type, const QString& number) {
    const test::FakeWallClock clock;
    return Node(NodeId(QStringLiteral("n")), NodeName(QStringLiteral("Feed pump")), QStringLiteral("u"),
                QStringLiteral("p"), type, NodeNumber(number), std::nullopt, clock.now(), clock.now(), {});
}

TEST(NodeTypePresentationTest, NamesAreTranslationsOfTheTypeKeys) {
    ASSERT_TRUE(Translations::isEchoMode());
    EXPECT_EQ(localizedName(NodeType::main), QStringLiteral("main"));
    EXPECT_EQ(localizedName(NodeType::system), QStringLiteral("system"));
    EXPECT_EQ(localizedName(NodeType::subsystem), QStringLiteral("subsystem"));
    EXPECT_EQ(localizedName(NodeType::item), QStringLiteral("item"));
    EXPECT_EQ(localizedName(NodeType::part), QStringLiteral("part"));
    EXPECT_EQ(localizedName(NodeType::none), QString());

    // `none` gets a text here on purpose: its name staying empty then proves the lookup is
    // skipped, not merely unsuccessful.
    Translations::setEntries(
        {{QStringLiteral("system"), QStringLiteral("System")}, {QStringLiteral("none"), QStringLiteral("Nothing")}});
    EXPECT_EQ(localizedName(NodeType::system), QStringLiteral("System"));
    EXPECT_EQ(localizedName(NodeType::none), QString()); // never looked up
    Translations::setEchoMode();
}

TEST(NodeTypePresentationTest, ColoursAreOpaqueAndFixedPerType) {
    const std::vector<std::pair<NodeType, QRgb>> table = {
        {NodeType::main, 0xFFDC3C20}, {NodeType::system, 0xFFEEC43F}, {NodeType::subsystem, 0xFF5770BF},
        {NodeType::item, 0xFF84AB54}, {NodeType::part, 0xFF8D8D8D},   {NodeType::none, 0xFF4B5565},
    };
    for (const auto& [type, argb] : table) {
        // The leading FF is the alpha byte, so comparing whole values checks opacity as well.
        EXPECT_EQ(color(type).rgba(), argb) << nodeTypeValue(type).toStdString();
    }
}

TEST(NodePresentationTest, LabelIsTheTypeNameABlankAndTheNumber) {
    EXPECT_EQ(localizedLabel(nodeOf(NodeType::system, QStringLiteral("2"))), QStringLiteral("system 2"));
    EXPECT_EQ(localizedLabel(nodeOf(NodeType::part, QStringLiteral("11"))), QStringLiteral("part 11"));
    // The blank stays even when the type has no name.
    EXPECT_EQ(localizedLabel(nodeOf(NodeType::none, QStringLiteral("3"))), QStringLiteral(" 3"));
}

} // namespace
} // namespace tovrin
