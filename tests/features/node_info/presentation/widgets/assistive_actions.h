#pragma once

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QObject>
#include <QString>
#include <QStringList>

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

} // namespace tovrin::test
