#pragma once

#include <QAccessible>
#include <QAccessibleActionInterface>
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
};

namespace detail {

inline void collectAccessible(QAccessibleInterface* node, QAccessibleInterface* from, QList<AccessibleNode>& out,
                              QSet<QObject*>& seen) {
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
    out.append(entry);
    for (int i = 0; i < node->childCount(); ++i) {
        collectAccessible(node->child(i), node, out, seen);
    }
}

} // namespace detail

// The visible nodes under root, found the way a tool finds them: through the accessible interfaces'
// children, not through the widget tree.
inline QList<AccessibleNode> accessibleTree(QObject* root) {
    QList<AccessibleNode> nodes;
    QSet<QObject*> seen;
    detail::collectAccessible(QAccessible::queryAccessibleInterface(root), nullptr, nodes, seen);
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

} // namespace tovrin::test
