#pragma once

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStringList>

namespace tovrin::test {

// The dropdown menu that is open, or null.
inline QMenu* openMenu() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget); menu != nullptr && menu->isVisible()) {
            return menu;
        }
    }
    return nullptr;
}

// The entries' texts, separators left out; none for no menu.
inline QStringList menuTexts(QMenu* menu) {
    QStringList texts;
    if (menu != nullptr) {
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator()) {
                texts << action->text();
            }
        }
    }
    return texts;
}

// Triggers the entry with that text; false when the menu has none.
inline bool triggerMenuEntry(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            action->trigger();
            return true;
        }
    }
    return false;
}

} // namespace tovrin::test
