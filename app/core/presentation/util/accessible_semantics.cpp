/*
 * Lets a plain widget report a role and actions to assistive technology. set() stores both as
 * dynamic properties and installs a factory; when Qt asks for an interface, the factory reads the
 * role back and makes one only for widgets that carry it. The interface looks up actions and list
 * members afresh on each call, while its role is fixed when it is made. Lists and items find each
 * other by searching the widget tree for the stored roles.
 */
#include "core/presentation/util/accessible_semantics.h"

#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace tovrin {
namespace {

const char* kSemanticsRoleProperty = "tovrinAccessibleRole";
const char* kSemanticsActionsProperty = "tovrinAccessibleActions";

struct SemanticsActions {
    QList<AccessibleSemantics::Action> actions;
};

} // namespace
} // namespace tovrin

// Needed to carry the struct in a QVariant. The macro must stand at global scope, after the struct
// is complete and before its first use in a variant, hence the namespaces closing and reopening
// around it.
Q_DECLARE_METATYPE(tovrin::SemanticsActions)

namespace tovrin {
namespace {

class SemanticsAccessible final : public QAccessibleWidget {
public:
    SemanticsAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    // Has to mirror child(): a list skips the widgets between itself and its items, so an item
    // must skip them on the way up too. An item outside any list keeps its ordinary parent.
    QAccessibleInterface* parent() const override {
        if (role() == QAccessible::ListItem) {
            if (QWidget* list = listOf(widget())) {
                return QAccessible::queryAccessibleInterface(list);
            }
        }
        return QAccessibleWidget::parent();
    }

    int childCount() const override {
        return role() == QAccessible::List ? static_cast<int>(items().size()) : QAccessibleWidget::childCount();
    }

    QAccessibleInterface* child(int index) const override {
        if (role() != QAccessible::List) {
            return QAccessibleWidget::child(index);
        }
        const QList<QWidget*> all = items();
        return index >= 0 && index < all.size() ? QAccessible::queryAccessibleInterface(all[index]) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (role() != QAccessible::List) {
            return QAccessibleWidget::indexOfChild(child);
        }
        // An interface whose object isn't a widget casts to null, which is never among the items,
        // so the answer is -1.
        return child != nullptr ? static_cast<int>(items().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
    }

    QStringList actionNames() const override {
        QStringList names;
        for (const AccessibleSemantics::Action& action : actions()) {
            names << action.name;
        }
        return names + QAccessibleWidget::actionNames();
    }

    // The first stored action with this name ends the search, even if it has no function or the
    // widget is disabled. Only names not stored here reach the base class.
    void doAction(const QString& name) override {
        for (const AccessibleSemantics::Action& action : actions()) {
            if (action.name == name) {
                if (action.run && widget()->isEnabled()) {
                    action.run();
                }
                return;
            }
        }
        QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString& name) const override {
        // This only announces the keys; nothing in this class handles a key press.
        if (name == pressAction() && role() == QAccessible::ListItem) {
            return {QStringLiteral("Return"), QStringLiteral("Space")};
        }
        return QAccessibleWidget::keyBindingsForAction(name);
    }

private:
    QList<AccessibleSemantics::Action> actions() const {
        // A widget without the property gives an invalid variant, which converts to an empty
        // action list.
        return widget()->property(kSemanticsActionsProperty).value<SemanticsActions>().actions;
    }

    // The items whose nearest list is this one, in the order of the widgets.
    QList<QWidget*> items() const {
        QList<QWidget*> found;
        for (QWidget* child : widget()->findChildren<QWidget*>()) {
            // findChildren goes through all depths and so also meets the items of nested lists. If
            // list A holds an item that contains list B with one item, the inner item's nearest
            // list is B, and A counts one child, not two.
            if (AccessibleSemantics::roleOf(child) == QAccessible::ListItem && listOf(child) == widget()) {
                found.append(child);
            }
        }
        return found;
    }

    static QWidget* listOf(const QWidget* item) {
        for (QWidget* w = item->parentWidget(); w != nullptr; w = w->parentWidget()) {
            if (AccessibleSemantics::roleOf(w) == QAccessible::List) {
                return w;
            }
        }
        return nullptr;
    }
};

// Null tells Qt that this factory has no answer, so widgets without a stored role keep the
// interface they would otherwise get.
QAccessibleInterface* semanticsFactory(const QString&, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) {
        return nullptr;
    }
    auto* widget = static_cast<QWidget*>(object);
    const std::optional<QAccessible::Role> role = AccessibleSemantics::roleOf(widget);
    return role ? new SemanticsAccessible(widget, *role) : nullptr;
}

} // namespace

void AccessibleSemantics::set(QWidget* widget, QAccessible::Role role, QList<Action> actions) {
    if (widget == nullptr) {
        return;
    }
    // The static's initialiser runs on the first call only, which keeps the factory from being
    // installed once per widget.
    static const bool installed = [] {
        QAccessible::installFactory(semanticsFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // Both properties must be set before the query below, since the factory reads the role from
    // them and would otherwise decline the widget.
    widget->setProperty(kSemanticsRoleProperty, static_cast<int>(role));
    widget->setProperty(kSemanticsActionsProperty, QVariant::fromValue(SemanticsActions{std::move(actions)}));
    // Setting the widget's name or focus may already have made and cached a plain interface for it (Qt
    // does so for its accessibility events): that one goes, the next query makes ours.
    QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(widget);
    // An interface of our own stays: it picks up newly stored actions on its next call.
    if (existing != nullptr && dynamic_cast<SemanticsAccessible*>(existing) == nullptr) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
    }
}

std::optional<QAccessible::Role> AccessibleSemantics::roleOf(const QWidget* widget) {
    const QVariant role = widget != nullptr ? widget->property(kSemanticsRoleProperty) : QVariant();
    if (!role.isValid()) {
        return std::nullopt;
    }
    return static_cast<QAccessible::Role>(role.toInt());
}

} // namespace tovrin
