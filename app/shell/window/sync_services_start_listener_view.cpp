/*
 * Hosts the listener that starts the sync services: whether created here or passed in, it goes to
 * StartListenerHostView as a child object, and m_listener merely keeps its concrete type for the
 * accessor.
 */
#include "shell/window/sync_services_start_listener_view.h"

#include "shell/lifecycle/sync_services_start_listener.h"

namespace tovrin {

SyncServicesStartListenerView::SyncServicesStartListenerView(QWidget* child, QWidget* parent)
    : SyncServicesStartListenerView(new SyncServicesStartListener(), child, parent) {}

SyncServicesStartListenerView::SyncServicesStartListenerView(SyncServicesStartListener* listener, QWidget* child,
                                                             QWidget* parent)
    : StartListenerHostView(listener, child, QStringLiteral("syncServicesStartListener"), parent),
      m_listener(listener) {}

} // namespace tovrin
