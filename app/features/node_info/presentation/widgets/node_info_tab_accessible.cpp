/*
 * Gives Qt's accessibility layer its view of the tab bar. A factory, registered once, wraps a tab
 * button as a page tab and the bar as a page tab list. The tab wrapper stores no state: it reads
 * name and selection from the button at each query and turns a press action into click(), so the
 * request leaves through the same clicked signal as a tap.
 */
#include "features/node_info/presentation/widgets/node_info_tab_accessible.h"

#include "features/node_info/presentation/widgets/node_info_tab_bar_widget.h"

#include <QAccessibleActionInterface>
#include <QAccessibleWidget>

namespace tovrin {

namespace {

class NodeInfoTabAccessible final : public QAccessibleWidget {
public:
    explicit NodeInfoTabAccessible(NodeInfoTabButton* tab) : QAccessibleWidget(tab, QAccessible::PageTab) {}

    // The constructor accepts only a NodeInfoTabButton, so the static cast matches the widget's
    // real type.
    NodeInfoTabButton* tab() const { return static_cast<NodeInfoTabButton*>(widget()); }

    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Name) {
            return tab()->accessibleName().isEmpty() ? tab()->text() : tab()->accessibleName();
        }
        return QAccessibleWidget::text(type);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = tab()->isSelected();
        return state;
    }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString& name) override {
        if (name == pressAction()) {
            if (tab()->isEnabled()) {
                tab()->click();
            }
            // A press on a disabled tab ends here too and is not handed to the base class.
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString& name) const override {
        if (name == pressAction()) {
            return {QStringLiteral("Space")};
        }
        return QAccessibleWidget::keyBindingsForAction(name);
    }
};

QAccessibleInterface* nodeInfoTabAccessibleFactory(const QString&, QObject* object) {
    if (auto* tab = qobject_cast<NodeInfoTabButton*>(object)) {
        return new NodeInfoTabAccessible(tab);
    }
    if (auto* bar = qobject_cast<NodeInfoTabBarWidget*>(object)) {
        return new QAccessibleWidget(bar, QAccessible::PageTabList);
    }
    // Null means "not one of ours", and Qt goes on looking for another interface.
    return nullptr;
}

} // namespace

void installNodeInfoTabAccessibility() {
    // The initialiser of a function-local static runs once, so later calls register nothing more.
    static const bool installed = [] {
        QAccessible::installFactory(nodeInfoTabAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace tovrin
