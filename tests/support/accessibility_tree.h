#pragma once

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

namespace tovrin::test {

// One visible node of an accessible tree as a tool would read it.
struct AccessibleNode {
    QString objectName;
    QString className;
    QString name;
    QAccessible::Role role = QAccessible::NoRole;
    QStringList actions;
    bool focusable = false;
    // The node's parent() is not the node it was reached from.
    bool parentMismatch = false;
    // The index in the list of the node it was reached from; -1 for the root.
    int parentIndex = -1;

    // Something a user can act on: a button, a field, a menu item, a list item, a focus stop, or a
    // widget offering actions beyond taking the focus.
    bool isActionable() const {
        static const QList<QAccessible::Role> controls = {
            QAccessible::PushButton,     QAccessible::CheckBox,     QAccessible::RadioButton, QAccessible::ButtonMenu,
            QAccessible::ButtonDropDown, QAccessible::EditableText, QAccessible::ComboBox,    QAccessible::MenuItem,
            QAccessible::ListItem,       QAccessible::Link,         QAccessible::Slider,      QAccessible::SpinBox,
            QAccessible::PageTab};
        QStringList own = actions;
        own.removeAll(QAccessibleActionInterface::setFocusAction());
        return controls.contains(role) || focusable || !own.isEmpty();
    }
    bool hasRole() const { return role != QAccessible::NoRole && role != QAccessible::Client; }
    // A group whose items a reader lists one after another: their names must tell them apart.
    bool isGroupOfItems() const {
        static const QList<QAccessible::Role> groups = {
            QAccessible::List,    QAccessible::Tree,   QAccessible::Table,     QAccessible::PageTabList,
            QAccessible::Graphic, QAccessible::Canvas, QAccessible::PopupMenu, QAccessible::ToolBar};
        return groups.contains(role);
    }
};

namespace detail {

inline void collectAccessible(QAccessibleInterface* node, QAccessibleInterface* from, int fromIndex,
                              QList<AccessibleNode>& out, QSet<QObject*>& seen) {
    if (node == nullptr || !node->isValid() || node->state().invisible) {
        return;
    }
    QObject* object = node->object();
    if (object != nullptr) {
        if (seen.contains(object)) {
            return;
        }
        seen.insert(object);
    }
    AccessibleNode entry;
    entry.objectName = object != nullptr ? object->objectName() : QString();
    entry.className = object != nullptr ? QString::fromLatin1(object->metaObject()->className()) : QString();
    entry.name = node->text(QAccessible::Name);
    entry.role = node->role();
    entry.focusable = node->state().focusable;
    if (QAccessibleActionInterface* actions = node->actionInterface()) {
        entry.actions = actions->actionNames();
    }
    if (from != nullptr) {
        QAccessibleInterface* parent = node->parent();
        entry.parentMismatch = parent == nullptr || parent->object() != from->object();
    }
    entry.parentIndex = fromIndex;
    out.append(entry);
    const int index = int(out.size()) - 1;
    for (int i = 0; i < node->childCount(); ++i) {
        collectAccessible(node->child(i), node, index, out, seen);
    }
}

} // namespace detail

// The visible nodes under root, found the way a tool finds them: through the accessible interfaces'
// children, not through the widget tree.
inline QList<AccessibleNode> accessibleTree(QObject* root) {
    QList<AccessibleNode> nodes;
    QSet<QObject*> seen;
    detail::collectAccessible(QAccessible::queryAccessibleInterface(root), nullptr, -1, nodes, seen);
    return nodes;
}

// One line per actionable node that has no human name (none, or its objectName) or no role.
inline QStringList unnamedControls(const QList<AccessibleNode>& nodes) {
    QStringList problems;
    for (const AccessibleNode& node : nodes) {
        if (!node.isActionable()) {
            continue;
        }
        const QString name = node.name.trimmed();
        if (name.isEmpty() || name == node.objectName || !node.hasRole()) {
            problems << QStringLiteral("%1 '%2' (role 0x%3): name '%4'")
                            .arg(node.className, node.objectName, QString::number(node.role, 16), node.name);
        }
    }
    return problems;
}

// One line per name that two actionable nodes share inside one group of items (a list, a tree, a
// table, a tab list, a graph, a menu, a tool bar): a reader could not tell them apart there. A node
// belongs to its nearest enclosing group.
inline QStringList sharedNamesInGroups(const QList<AccessibleNode>& nodes) {
    QStringList problems;
    QHash<int, QHash<QString, int>> counts; // group index → name → how many
    for (int i = 0; i < nodes.size(); ++i) {
        const AccessibleNode& node = nodes.at(i);
        if (!node.isActionable() || node.name.trimmed().isEmpty()) {
            continue;
        }
        int group = node.parentIndex;
        while (group >= 0 && !nodes.at(group).isGroupOfItems()) {
            group = nodes.at(group).parentIndex;
        }
        if (group >= 0) {
            ++counts[group][node.name.trimmed()];
        }
    }
    for (auto group = counts.cbegin(); group != counts.cend(); ++group) {
        for (auto name = group->cbegin(); name != group->cend(); ++name) {
            if (name.value() > 1) {
                const AccessibleNode& owner = nodes.at(group.key());
                problems << QStringLiteral("%1 '%2' (role 0x%3) holds %4 controls named '%5'")
                                .arg(owner.className, owner.objectName, QString::number(owner.role, 16))
                                .arg(name.value())
                                .arg(name.key());
            }
        }
    }
    problems.sort();
    return problems;
}

} // namespace tovrin::test
