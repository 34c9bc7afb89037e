/*
 * Creates a listener or takes the one given, hands it to the base view with the child and a name,
 * and keeps a typed copy of the pointer for the accessor.
 */
#include "shell/window/discovery_start_listener_view.h"

#include "shell/lifecycle/discovery_start_listener.h"

namespace tovrin {

DiscoveryStartListenerView::DiscoveryStartListenerView(QWidget* child, QWidget* parent)
    : DiscoveryStartListenerView(new DiscoveryStartListener(), child, parent) {}

DiscoveryStartListenerView::DiscoveryStartListenerView(DiscoveryStartListener* listener, QWidget* child,
                                                       QWidget* parent)
    : StartListenerHostView(listener, child, QStringLiteral("discoveryStartListener"), parent), m_listener(listener) {}

} // namespace tovrin
