/*
 * Gives plain widgets a role and named actions through AccessibleSemantics::set, then reads them
 * back through the interfaces that Qt's accessibility query returns. The cases cover the tree that
 * list and item roles form across layers of ordinary widgets, the running of actions by name, and
 * a role set after an interface already exists. Nothing is shown on screen, since the queries work
 * on widgets that were never made visible.
 */
#include "core/presentation/util/accessible_semantics.h"
#include "support/qstring_printers.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// A list as the templates list builds one: items inside a scroll area's content, not its direct children.
struct ScrolledList {
    QScrollArea list;
    QList<QWidget*> items;

    explicit ScrolledList(int count) {
        auto* content = new QWidget();
        auto* layout = new QVBoxLayout(content);
        for (int i = 0; i < count; ++i) {
            auto* item = new QWidget(content);
            item->setObjectName(QStringLiteral("item%1").arg(i));
            item->setAccessibleName(QStringLiteral("Item %1").arg(i));
            // The role is set before the item enters the layout and before the list has its own
            // role, so the tree must not depend on the order of these calls.
            AccessibleSemantics::set(item, QAccessible::ListItem);
            layout->addWidget(item);
            items.append(item);
        }
        list.setWidget(content);
        AccessibleSemantics::set(&list, QAccessible::List);
    }
};

TEST(AccessibleSemanticsTest, AListsChildrenAreItsItemsAndEachItemsParentIsTheList) {
    ScrolledList scrolled(3);
    // An item of a list nested in an item belongs to the inner list only.
    auto* inner = new QWidget(scrolled.items[1]);
    // The inner list sits inside item 1, so a plain search for every ListItem below the outer list
    // would find four items instead of three.
    AccessibleSemantics::set(inner, QAccessible::List);
    auto* innerItem = new QWidget(inner);
    AccessibleSemantics::set(innerItem, QAccessible::ListItem);

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&scrolled.list);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface* item = list->child(i);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->object(), scrolled.items[i]);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name), QStringLiteral("Item %1").arg(i));
        EXPECT_EQ(item->parent(), list);
        EXPECT_EQ(list->indexOfChild(item), i);
    }
    // Valid indexes are 0 to 2 here; one past the end and a negative one both give null.
    EXPECT_EQ(list->child(3), nullptr);
    EXPECT_EQ(list->child(-1), nullptr);
    QAccessibleInterface* innerList = QAccessible::queryAccessibleInterface(inner);
    ASSERT_EQ(innerList->childCount(), 1);
    EXPECT_EQ(innerList->child(0)->parent(), innerList);
    // The index -1 means "not a child", so both directions of the link agree that the inner item
    // is foreign to the outer list.
    EXPECT_EQ(list->indexOfChild(innerList->child(0)), -1);
}

TEST(AccessibleSemanticsTest, ActionsRunByNameOnlyWhileTheWidgetIsEnabled) {
    QWidget card;
    card.setFocusPolicy(Qt::StrongFocus);
    int opened = 0;
    int menus = 0;
    AccessibleSemantics::set(&card, QAccessible::ListItem,
                             {{QAccessibleActionInterface::pressAction(), [&opened] { ++opened; }},
                              {QAccessibleActionInterface::showMenuAction(), [&menus] { ++menus; }}});
    QAccessibleActionInterface* actions = QAccessible::queryAccessibleInterface(&card)->actionInterface();
    ASSERT_NE(actions, nullptr);
    // Only the first two names are compared: the given actions lead, in the order they were
    // passed, and Qt's own follow.
    EXPECT_EQ(actions->actionNames().mid(0, 2),
              (QStringList{QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::showMenuAction()}));
    // Taking the focus stays as Qt offers it.
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::setFocusAction()));
    EXPECT_EQ(actions->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
              (QStringList{QStringLiteral("Return"), QStringLiteral("Space")}));

    actions->doAction(QAccessibleActionInterface::pressAction());
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    // An unknown name is ignored, which the two counts of exactly 1 below confirm.
    actions->doAction(QStringLiteral("noSuchAction"));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(menus, 1);
    card.setEnabled(false);
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(opened, 1);
}

TEST(AccessibleSemanticsTest, AnInterfaceMadeBeforeTheRoleWasSetIsReplaced) {
    QWidget widget;
    // This first query matters: Qt caches the interface it makes for an object, so a later role
    // shows only if set() gets that one replaced.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&widget)->role(), QAccessible::Client);
    AccessibleSemantics::set(&widget, QAccessible::List);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&widget)->role(), QAccessible::List);
    EXPECT_EQ(AccessibleSemantics::roleOf(&widget), QAccessible::List);
    QWidget plain;
    EXPECT_EQ(AccessibleSemantics::roleOf(&plain), std::nullopt);
    // A null widget is accepted and does nothing; the test passes by getting past this call.
    AccessibleSemantics::set(nullptr, QAccessible::List);
}

} // namespace
} // namespace tovrin
