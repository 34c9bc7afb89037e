/*
 * Opens the two kinds of dropdown over a test window: a QMenu made from labelled entries, and a
 * dialog whose panel scrolls arbitrary widgets. The cases check the items, their actions, the
 * accessible tree and the closing behaviour. The placement rules are also tested as plain
 * functions, with no window on screen, so that edge cases can be given as bare numbers. Presses
 * are passed to the openers in screen coordinates, which is why the window helper converts local
 * points.
 */
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/util/dropdown_menu_style.h"
#include "core/presentation/util/dropdown_opener.h"
#include "core/presentation/util/route_closer.h"
#include "support/accessibility_tree.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace tovrin {
namespace {

struct DropdownWindow {
    QWidget widget;
    explicit DropdownWindow(QSize size) {
        widget.resize(size);
        widget.show();
    }
    QPoint global(QPoint local) const { return widget.mapToGlobal(local); }
};

// Leaves out the dividers, so that index i here matches entry i of the list the menu was made
// from.
QList<QAction*> itemsOf(const QMenu& menu) {
    QList<QAction*> items;
    for (QAction* action : menu.actions()) {
        if (!action->isSeparator()) {
            items << action;
        }
    }
    return items;
}

TEST(UiControlsDropdownOpenerTest, OneItemPerEntryInOrderWithDividersBetween) {
    struct Case {
        int entries;
        int dividers;
    };
    // Dividers stand only between entries, so n entries give n - 1 of them and a single entry has
    // none.
    for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{3, 2}}) {
        SCOPED_TRACE(c.entries);
        DropdownWindow window(QSize(800, 600));
        QList<DropdownMenuEntry> entries;
        for (int i = 0; i < c.entries; ++i) {
            entries << DropdownMenuEntry{
                QStringLiteral("entry %1").arg(i), QStringLiteral("assets/icons/edit-01.svg"), {}};
        }
        QMenu* menu = showDropdownMenu(&window.widget, window.global(QPoint(100, 100)), entries);
        ASSERT_NE(menu, nullptr);
        const QList<QAction*> items = itemsOf(*menu);
        ASSERT_EQ(items.size(), c.entries);
        // Whatever is not an item is a divider: three entries make five actions, and 5 - 3 = 2.
        EXPECT_EQ(menu->actions().size() - items.size(), c.dividers);
        for (int i = 0; i < c.entries; ++i) {
            EXPECT_EQ(items[i]->text(), entries[i].label);
            EXPECT_EQ(menu->actionGeometry(items[i]).height(), DropdownMenuStyle::kItemHeight);
            EXPECT_FALSE(items[i]->icon().isNull());
        }
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) {
                // Qt styles give separators a height of their own, so the single pixel has to come
                // from the menu's styling.
                EXPECT_EQ(menu->actionGeometry(action).height(), 1);
            }
        }
        menu->close();
    }
}

TEST(UiControlsDropdownOpenerTest, PickingAnEntryRunsItsActionOnly) {
    DropdownWindow window(QSize(800, 600));
    QStringList ran;
    QMenu* menu =
        showDropdownMenu(&window.widget, window.global(QPoint(100, 100)),
                         {DropdownMenuEntry{QStringLiteral("edit"), QStringLiteral("assets/icons/edit-01.svg"),
                                            [&] { ran << QStringLiteral("edit"); }},
                          DropdownMenuEntry{QStringLiteral("Copy & paste"), QStringLiteral("assets/icons/copy.svg"),
                                            [&] { ran << QStringLiteral("copy"); }},
                          DropdownMenuEntry{QStringLiteral("delete"), QStringLiteral("assets/icons/delete.svg"),
                                            [&] { ran << QStringLiteral("delete"); }}});
    ASSERT_NE(menu, nullptr);
    QSignalSpy closed(menu, &QMenu::aboutToHide);
    // Index 1 is the copy entry. Triggering a QAction runs its handlers but doesn't by itself
    // close a QMenu, so the hidden menu checked below shows that the choice also closes it.
    itemsOf(*menu)[1]->trigger();
    EXPECT_EQ(ran, QStringList{QStringLiteral("copy")});
    EXPECT_FALSE(menu->isVisible());
}

TEST(UiControlsDropdownOpenerTest, DismissingRunsNothing) {
    DropdownWindow window(QSize(800, 600));
    bool ran = false;
    // An entry may have an empty icon path; the menu still opens.
    QMenu* menu = showDropdownMenu(&window.widget, window.global(QPoint(100, 100)),
                                   {DropdownMenuEntry{QStringLiteral("edit"), QString(), [&] { ran = true; }}});
    menu->close();
    EXPECT_FALSE(ran);
}

TEST(UiControlsDropdownOpenerTest, NoEntriesOpenNoMenu) {
    DropdownWindow window(QSize(800, 600));
    // An empty list gives null and not an empty menu, so callers have to check the result before
    // using it.
    EXPECT_EQ(showDropdownMenu(&window.widget, window.global(QPoint(10, 10)), {}), nullptr);
}

TEST(UiControlsDropdownOpenerTest, TheMenuOpensTenBelowThePressAsWideAsItsLongestLabel) {
    DropdownWindow window(QSize(800, 600));
    const QPoint tap = window.global(QPoint(100, 120));
    const QString longest = QStringLiteral("Delete with all its elements");
    QMenu* menu =
        showDropdownMenu(&window.widget, tap,
                         {DropdownMenuEntry{longest, QStringLiteral("assets/icons/x.svg"), {}},
                          DropdownMenuEntry{QStringLiteral("Delete"), QStringLiteral("assets/icons/delete.svg"), {}}});
    // The menu's window is larger than the visible panel by this margin on each side, which leaves
    // room for the shadow. Sizes and positions of the panel are therefore found by taking the
    // margin off the window's.
    const int margin = DropdownMenuStyle::kShadowMargin;
    EXPECT_EQ(menu->width() - 2 * margin, DropdownMenuStyle::itemWidth(longest, menu->font()));
    // Adding the margin to the window's corner gives the panel's corner, which lies at the press
    // horizontally and 10 below it.
    EXPECT_EQ(menu->pos() + QPoint(margin, margin), tap + QPoint(0, 10));
    test::saveGrab(menu, QStringLiteral("dropdown_menu"));
    menu->close();
}

TEST(UiControlsDropdownOpenerTest, NoLabelIsCutWhateverItsLength) {
    // The menus of the application, and a long name in one.
    const QList<QStringList> menus = {
        {QStringLiteral("Add child"), QStringLiteral("Rename"), QStringLiteral("Copy"), QStringLiteral("Cut"),
         QStringLiteral("Paste"), QStringLiteral("Duplicate"), QStringLiteral("Delete")},
        {QStringLiteral("Edit"), QStringLiteral("Delete")},
        {QStringLiteral("Share project"), QStringLiteral("Rename project"), QStringLiteral("Delete project")},
        {QStringLiteral("Copy & paste"), QStringLiteral("Move to the storage folder of another computer")}};
    for (const QStringList& labels : menus) {
        SCOPED_TRACE(labels.join(QStringLiteral(", ")).toStdString());
        DropdownWindow window(QSize(800, 600));
        QList<DropdownMenuEntry> entries;
        for (const QString& label : labels) {
            entries << DropdownMenuEntry{label, QStringLiteral("assets/icons/edit-01.svg"), {}};
        }
        // The press at x = 600 lies in the right half of a window 800 wide, so the panel grows
        // leftwards and even the long label has room inside the window.
        QMenu* menu = showDropdownMenu(&window.widget, window.global(QPoint(600, 100)), entries);
        ASSERT_NE(menu, nullptr);
        // Built on the menu's own font, so that the text is measured with the family it is drawn
        // in.
        const QFontMetrics metrics(Font().w400().s16().toFont(menu->font()));
        const QList<QAction*> items = itemsOf(*menu);
        for (int i = 0; i < items.size(); ++i) {
            const QRect item = menu->actionGeometry(items[i]);
            // The room the label gets: the item less the paddings and the icon with its gap.
            const int room = item.width() - 2 * DropdownMenuStyle::kHorizontalPadding - DropdownMenuStyle::kIconSize -
                             DropdownMenuStyle::kIconGap;
            // elidedText returns its input unchanged when it fits the given width, so equality
            // means that nothing was cut.
            EXPECT_EQ(metrics.elidedText(labels[i], Qt::ElideRight, room), labels[i]);
            // And the panel shows the whole item.
            EXPECT_LE(item.right(), menu->width() - DropdownMenuStyle::kShadowMargin);
        }
        menu->close();
    }
}

TEST(UiControlsDropdownOpenerTest, TheMenuIsAPopupMenuOfNamedPressableItems) {
    DropdownWindow window(QSize(800, 600));
    QStringList ran;
    QMenu* menu =
        showDropdownMenu(&window.widget, window.global(QPoint(100, 100)),
                         {DropdownMenuEntry{QStringLiteral("Rename"), QStringLiteral("assets/icons/edit-01.svg"),
                                            [&] { ran << QStringLiteral("rename"); }},
                          DropdownMenuEntry{QStringLiteral("Copy & paste"), QStringLiteral("assets/icons/copy.svg"),
                                            [&] { ran << QStringLiteral("copy"); }},
                          DropdownMenuEntry{QStringLiteral("Delete"), QStringLiteral("assets/icons/delete.svg"),
                                            [&] { ran << QStringLiteral("delete"); }}});
    ASSERT_NE(menu, nullptr);
    const QList<test::AccessibleNode> nodes = test::accessibleTree(menu);
    ASSERT_FALSE(nodes.isEmpty());
    // The tree lists its root first, so this is the menu itself.
    EXPECT_EQ(nodes.first().role, QAccessible::PopupMenu);
    EXPECT_EQ(test::unnamedControls(nodes), QStringList());
    EXPECT_EQ(test::sharedNamesInGroups(nodes), QStringList());
    QStringList items;
    for (const test::AccessibleNode& node : nodes) {
        if (node.role == QAccessible::MenuItem) {
            items << node.name;
            EXPECT_TRUE(node.actions.contains(QAccessibleActionInterface::pressAction())) << node.name.toStdString();
        }
    }
    // The ampersand must come through whole: Qt menus read a single one as the mark of a shortcut
    // letter and would drop it from the name.
    EXPECT_EQ(items, (QStringList{QStringLiteral("Rename"), QStringLiteral("Copy & paste"), QStringLiteral("Delete")}));

    // Pressing an item through its accessible interface chooses it, as a click does.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(menu);
    // Looked up by name and not by index, because the dividers may also count among the menu's
    // children.
    QAccessibleInterface* copy = nullptr;
    for (int i = 0; i < face->childCount(); ++i) {
        if (face->child(i)->text(QAccessible::Name) == QStringLiteral("Copy & paste")) {
            copy = face->child(i);
        }
    }
    ASSERT_NE(copy, nullptr);
    copy->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(ran, QStringList{QStringLiteral("copy")});
    EXPECT_FALSE(menu->isVisible());
}

TEST(UiControlsDropdownOpenerTest, PanelPositionRule) {
    struct Case {
        QPoint tap;
        QPoint expected;
    };
    // The window doesn't start at the screen's origin, so a rule that mixed up local and global
    // coordinates would fail. It spans 1000 to 1800 across and 500 to 1100 down, with its middle
    // at x = 1400.
    const QRect window(1000, 500, 800, 600);
    const QSize panel(152, 150);
    // From x = 1700 the panel ends at the press: 1700 - 152 = 1548. From y = 1050 it would start
    // at 1060 and end at 1210, beyond the limit of 1100 - 8 = 1092, so it starts at 1092 - 150 =
    // 942. In the corner, x = 1003 is raised to 1000 + 8, while y = 503 + 10 is already far enough
    // inside.
    for (const Case& c : {
             Case{QPoint(1100, 600), QPoint(1100, 610)},  // left half: opens rightwards from the press
             Case{QPoint(1700, 600), QPoint(1548, 610)},  // right half: ends at the press
             Case{QPoint(1100, 1050), QPoint(1100, 942)}, // too low: pushed up inside the window
             Case{QPoint(1003, 503), QPoint(1008, 513)},  // corner: kept 8 inside
         }) {
        SCOPED_TRACE(QStringLiteral("%1,%2").arg(c.tap.x()).arg(c.tap.y()).toStdString());
        EXPECT_EQ(dropdownMenuPanelPosition(window, c.tap, panel), c.expected);
    }
}

// The expected value holds the panel's corner, its width and the greatest height it may take.
TEST(UiControlsDropdownOpenerTest, CustomDropdownGeometryRule) {
    struct Case {
        QSize window;
        int bottomInset;
        QPoint tap;
        CustomDropdownGeometry expected;
    };
    // The corner lies 40 left of the press and 10 above it, so (60, 100) gives (20, 90). The width
    // is the window's less 100, and the height is what remains below the corner less 80 and the
    // bottom inset: 800 - 90 - 80 = 630, or 596 with an inset of 34. At 1280 wide, x = 560 would
    // push a panel of 1180 over the edge, so it moves back to 100. Results below zero become 0, as
    // with 800 - 780 - 80 = -60.
    for (const Case& c : {
             Case{QSize(400, 800), 0, QPoint(60, 100), {QPoint(20, 90), 300, 630}},
             Case{QSize(400, 800), 34, QPoint(60, 100), {QPoint(20, 90), 300, 596}},
             Case{QSize(1280, 720), 0, QPoint(600, 200), {QPoint(100, 190), 1180, 450}}, // kept inside
             Case{QSize(400, 800), 0, QPoint(10, 790), {QPoint(0, 780), 300, 0}},
             Case{QSize(50, 50), 0, QPoint(5, 5), {QPoint(0, 0), 0, 0}},
         }) {
        SCOPED_TRACE(QStringLiteral("%1,%2").arg(c.tap.x()).arg(c.tap.y()).toStdString());
        EXPECT_EQ(customDropdownGeometry(c.window, c.bottomInset, c.tap), c.expected);
    }
}

TEST(UiControlsDropdownOpenerTest, CustomDropdownPlacesItsItemsAndClosesOnAClickOutside) {
    DropdownWindow window(QSize(400, 800));
    auto* first = new QPushButton(QStringLiteral("Rename"));
    auto* second = new QLabel(QStringLiteral("Info"));
    // The items are created without a parent; the opener places them inside the panel, as the
    // ancestor check below shows.
    QDialog* route = showCustomDropdownMenu(&window.widget, window.global(QPoint(60, 100)), {first, second});
    ASSERT_NE(route, nullptr);
    QWidget* panel = route->findChild<QWidget*>(QStringLiteral("customDropdownPanel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->pos(), QPoint(20, 90));
    EXPECT_EQ(panel->width(), 300);
    // The 630 is an upper limit and not a fixed height, since two short items need far less.
    EXPECT_LE(panel->height(), 630);
    EXPECT_TRUE(route->isAncestorOf(first));
    auto* scroll = panel->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    test::saveGrab(&window.widget, QStringLiteral("custom_dropdown"));

    QSignalSpy rejected(route, &QDialog::rejected);
    // The panel covers x from 20 to just under 320, so a click at x = 350 misses it at any height
    // and reaches the barrier.
    QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(350, 700));
    EXPECT_EQ(rejected.count(), 1);
}

TEST(UiControlsDropdownOpenerTest, TheCustomDropdownIsAPopupMenuWhoseItemsAreToldApart) {
    DropdownWindow window(QSize(400, 800));
    auto* rename = new QPushButton(QStringLiteral("Pump station"));
    auto* copy = new QPushButton(QStringLiteral("Pump 1"));
    QDialog* route = showCustomDropdownMenu(&window.widget, window.global(QPoint(60, 100)), {rename, copy});
    // The opener takes no name, so the caller sets it on the returned dialog, here before the tree
    // is read.
    route->setAccessibleName(QStringLiteral("Hidden levels"));
    const QList<test::AccessibleNode> nodes = test::accessibleTree(route);
    EXPECT_EQ(test::unnamedControls(nodes), QStringList());
    EXPECT_EQ(test::sharedNamesInGroups(nodes), QStringList());
    // The popup menu role belongs to the panel inside the dialog and not to the dialog, so the
    // node is found by its object name.
    const auto menu = std::find_if(nodes.cbegin(), nodes.cend(), [](const test::AccessibleNode& node) {
        return node.objectName == QStringLiteral("customDropdownPanel");
    });
    ASSERT_NE(menu, nodes.cend());
    EXPECT_EQ(menu->role, QAccessible::PopupMenu);
    // Two items of one name in the menu would be caught.
    copy->setText(QStringLiteral("Pump station"));
    // The tree has to be read again, because the earlier list of nodes is a snapshot that doesn't
    // follow the new text.
    EXPECT_EQ(test::sharedNamesInGroups(test::accessibleTree(route)).size(), 1);
    route->reject();
}

TEST(UiControlsDropdownOpenerTest, AnItemClosesTheCustomDropdownItself) {
    DropdownWindow window(QSize(400, 800));
    auto* item = new QPushButton(QStringLiteral("Rename"));
    // The item passes itself so that the enclosing dialog can be found from it. No result is
    // given, and the dialog then closes as rejected, just as after a click outside.
    QObject::connect(item, &QPushButton::clicked, item, [item] { RouteCloser::closeCurrentRoute(item); });
    QDialog* route = showCustomDropdownMenu(&window.widget, window.global(QPoint(60, 100)), {item});
    QSignalSpy rejected(route, &QDialog::rejected);
    item->click();
    EXPECT_EQ(rejected.count(), 1);
}

TEST(UiControlsDropdownOpenerTest, ATallListScrollsWithinTheRoomThereIs) {
    DropdownWindow window(QSize(400, 400));
    QList<QWidget*> items;
    // Thirty labels of 44 need at least 1320 pixels, far more than the window has, so the panel
    // must reach its limit.
    for (int i = 0; i < 30; ++i) {
        auto* label = new QLabel(QStringLiteral("Item %1").arg(i));
        label->setFixedHeight(44);
        items << label;
    }
    QDialog* route = showCustomDropdownMenu(&window.widget, window.global(QPoint(60, 100)), items);
    QWidget* panel = route->findChild<QWidget*>(QStringLiteral("customDropdownPanel"));
    // The window's height less the panel's top at 100 - 10 = 90 and the 80 kept free at the bottom
    // leaves 230.
    EXPECT_EQ(panel->height(), 400 - 90 - 80);
    // A scroll bar's maximum stays at 0 while everything fits, so a positive one means the
    // remaining items can be reached by scrolling.
    EXPECT_GT(panel->findChild<QScrollArea*>()->verticalScrollBar()->maximum(), 0);
    route->reject();
}

} // namespace
} // namespace tovrin
