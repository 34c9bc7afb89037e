#pragma once

#include "support/menus.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace tovrin::test {

// What assistive technology sees of an object and does with it: its accessible interface's actions, run
// the way a screen reader runs them (no key press, no click, no focus change).
inline QStringList assistiveActions(QObject* object) {
    QAccessibleInterface* accessible = object != nullptr ? QAccessible::queryAccessibleInterface(object) : nullptr;
    QAccessibleActionInterface* actions = accessible != nullptr ? accessible->actionInterface() : nullptr;
    return actions != nullptr ? actions->actionNames() : QStringList();
}

// Runs the named action; false when the object does not offer it.
inline bool runAssistiveAction(QObject* object, const QString& action) {
    QAccessibleInterface* accessible = object != nullptr ? QAccessible::queryAccessibleInterface(object) : nullptr;
    QAccessibleActionInterface* actions = accessible != nullptr ? accessible->actionInterface() : nullptr;
    if (actions == nullptr || !actions->actionNames().contains(action)) {
        return false;
    }
    actions->doAction(action);
    return true;
}

inline QAccessible::Role accessibleRole(QObject* object) {
    QAccessibleInterface* accessible = object != nullptr ? QAccessible::queryAccessibleInterface(object) : nullptr;
    return accessible != nullptr ? accessible->role() : QAccessible::NoRole;
}

inline QAccessible::State accessibleState(QObject* object) {
    QAccessibleInterface* accessible = object != nullptr ? QAccessible::queryAccessibleInterface(object) : nullptr;
    return accessible != nullptr ? accessible->state() : QAccessible::State();
}

// An item's options open from the keyboard and for assistive technology alike: the menu key, Shift+F10 (the
// item given the focus by Tab first) and the item's show-menu action each open the menu `shownMenu` answers,
// with the entries `texts`; it is closed again after each. `settle` lets the queued work run.
inline void expectOptionsMenuOpensEachWay(const std::function<QWidget*()>& item,
                                          const std::function<QMenu*()>& shownMenu, const QStringList& texts,
                                          const std::function<void()>& settle) {
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        return [&, key, modifiers] {
            QWidget* widget = item();
            ASSERT_NE(widget, nullptr);
            widget->setFocus(Qt::TabFocusReason);
            QTest::keyClick(widget, key, modifiers);
            settle();
        };
    };
    const auto showMenu = [&] {
        EXPECT_TRUE(runAssistiveAction(item(), QAccessibleActionInterface::showMenuAction()));
        settle();
    };
    for (const auto& [label, openMenu] : std::vector<std::pair<const char*, std::function<void()>>>{
             {"menu key", press(Qt::Key_Menu, Qt::NoModifier)},
             {"Shift+F10", press(Qt::Key_F10, Qt::ShiftModifier)},
             {"show-menu action", showMenu}}) {
        SCOPED_TRACE(label);
        openMenu();
        QMenu* menu = shownMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menuTexts(menu), texts);
        menu->close();
        settle();
    }
}

} // namespace tovrin::test
