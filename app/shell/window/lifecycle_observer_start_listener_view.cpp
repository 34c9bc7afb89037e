#include "shell/window/lifecycle_observer_start_listener_view.h"

#include "shell/lifecycle/lifecycle_observer_start_listener.h"

#include <QVBoxLayout>

namespace tovrin {

LifecycleObserverStartListenerView::LifecycleObserverStartListenerView(QWidget* child, QWidget* parent)
    : LifecycleObserverStartListenerView(new LifecycleObserverStartListener(), child, parent) {}

LifecycleObserverStartListenerView::LifecycleObserverStartListenerView(LifecycleObserverStartListener* listener,
                                                                       QWidget* child, QWidget* parent)
    : QWidget(parent), m_child(child), m_listener(listener) {
    setObjectName(QStringLiteral("lifecycleObserverStartListener"));
    if (m_listener != nullptr) {
        m_listener->setParent(this);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_child != nullptr) {
        layout->addWidget(m_child);
    }
}

} // namespace tovrin
