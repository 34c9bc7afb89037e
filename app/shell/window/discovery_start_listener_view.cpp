#include "shell/window/discovery_start_listener_view.h"

#include "shell/lifecycle/discovery_start_listener.h"

#include <QVBoxLayout>

namespace tovrin {

DiscoveryStartListenerView::DiscoveryStartListenerView(QWidget* child, QWidget* parent)
    : DiscoveryStartListenerView(new DiscoveryStartListener(), child, parent) {}

DiscoveryStartListenerView::DiscoveryStartListenerView(DiscoveryStartListener* listener, QWidget* child,
                                                       QWidget* parent)
    : QWidget(parent), m_child(child), m_listener(listener) {
    setObjectName(QStringLiteral("discoveryStartListener"));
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
