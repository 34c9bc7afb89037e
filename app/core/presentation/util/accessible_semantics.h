#pragma once

#include <QAccessible>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tovrin {

// Tells assistive technology what a plain widget stands for when QWidget cannot say it: its role (a
// list, a list item) and its actions (a card "press"es open, "showMenu" opens its options). A list's
// accessible children are the list items inside it, however deep the widgets nest them (a scroll
// area's viewport and content are left out), and an item's parent is its list.
class AccessibleSemantics {
public:
    struct Action {
        // QAccessibleActionInterface::pressAction(), showMenuAction(), …
        QString name;
        std::function<void()> run;
    };

    AccessibleSemantics() = delete;

    // Call in the widget's constructor: interfaces are made once per widget and kept.
    static void set(QWidget* widget, QAccessible::Role role, QList<Action> actions = {});
    // The role set on the widget, if any.
    static std::optional<QAccessible::Role> roleOf(const QWidget* widget);
};

} // namespace tovrin
