#include "features/graph/presentation/widgets/breadcrumb_collapse.h"
#include "features/graph_state/presentation/state/graph_state_test_support.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// One id per letter: "abc" → a, b, c.
QStringList letters(const char* ids) {
    QStringList list;
    const QString text = QString::fromLatin1(ids);
    for (const QChar letter : text) {
        list.append(QString(letter));
    }
    return list;
}

// The placeholder, then one crumb per letter.
QList<Node> crumbs(const QStringList& ids) {
    QList<Node> path{test::graphNode(QString(), NodeType::none)};
    for (const QString& id : ids) {
        path.append(test::graphNode(id, NodeType::system));
    }
    return path;
}

// Home 44, chevrons 16; with crumbs collapsed, home, chevron, overflow and chevron take 120.
TEST(BreadcrumbCollapseTest, KeepsWhatFitsAndFoldsTheLeadingCrumbs) {
    struct Case {
        const char* name;
        const char* ids;
        QList<qreal> widths;
        qreal available;
        const char* visible;
        const char* collapsed;
        QList<qreal> capped;
    };
    const QList<Case> cases = {
        {"the top of the tree: nothing but home", "", {}, 300, "", "", {}},
        {"one crumb that fits", "a", {100}, 400, "a", "", {100}},
        // 16 + 44 + 500 > 300: never collapsed, scaled down to what home and its chevron leave.
        {"one crumb that does not fit", "a", {500}, 300, "a", "", {240}},
        {"one crumb in a window narrower than home", "a", {100}, 50, "a", "", {0}},
        {"two crumbs that fit exactly", "ab", {100, 100}, 276, "ab", "", {100, 100}},
        {"two crumbs one pixel too wide", "ab", {100, 100}, 275, "b", "a", {100}},
        {"two wide crumbs: the first folds", "ab", {200, 200}, 400, "b", "a", {200}},
        {"three crumbs, room for one", "abc", {100, 100, 100}, 300, "c", "ab", {100}},
        {"three crumbs, room for two", "abc", {100, 100, 100}, 380, "bc", "a", {100, 100}},
        // Room for all five beside the overflow item, yet the first always folds.
        {"five crumbs, room for all but the whole row",
         "abcde",
         {50, 50, 50, 50, 50},
         370,
         "bcde",
         "a",
         {50, 50, 50, 50}},
        // The last crumb stays even when it alone is too wide; it is scaled to what is left.
        {"a last crumb wider than the window", "abc", {50, 50, 1000}, 300, "c", "ab", {180}},
        // Missing widths count as 0.
        {"fewer widths than crumbs", "ab", {100}, 400, "ab", "", {100, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList ids = letters(c.ids);
        const QList<Node> path = crumbs(ids);
        const BreadcrumbCollapseResult result = calculateBreadcrumbCollapse(path, c.widths, c.available);
        ASSERT_TRUE(result.first.has_value());
        EXPECT_EQ(*result.first, path.first());
        EXPECT_EQ(test::nodeIds(result.visible), letters(c.visible));
        EXPECT_EQ(test::nodeIds(result.collapsed), letters(c.collapsed));
        EXPECT_EQ(result.hasCollapse(), !letters(c.collapsed).isEmpty());
        QList<qreal> visibleWidths;
        for (qsizetype i = ids.size() - result.visible.size(); i < ids.size(); ++i) {
            visibleWidths.append(c.widths.value(i));
        }
        EXPECT_EQ(capBreadcrumbWidths(visibleWidths, result.hasCollapse(), c.available), c.capped);
    }
}

// Capped widths keep their proportions and fill exactly what the fixed items leave.
TEST(BreadcrumbCollapseTest, CappingScalesAllVisibleCrumbsTogether) {
    // Collapsed, two visible: 400 − (16 + 120) = 264 for 300 + 100.
    EXPECT_EQ(capBreadcrumbWidths({300, 100}, true, 400), (QList<qreal>{198, 66}));
    // Nothing collapsed, two visible: 400 − (32 + 44) = 324 ≥ 300.
    EXPECT_EQ(capBreadcrumbWidths({200, 100}, false, 400), (QList<qreal>{200, 100}));
}

TEST(BreadcrumbCollapseTest, AnEmptyPathHasNoFirstElement) {
    const BreadcrumbCollapseResult result = calculateBreadcrumbCollapse({}, {100}, 300);
    EXPECT_FALSE(result.first.has_value());
    EXPECT_TRUE(result.visible.isEmpty());
    EXPECT_FALSE(result.hasCollapse());
}

} // namespace
} // namespace tovrin
