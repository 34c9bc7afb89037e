/*
 * Passes a new or given listener to the base view with the child and a name; the member set after
 * it is the same pointer in its own type, so that callers need no cast.
 */
#include "shell/window/lifecycle_observer_start_listener_view.h"

#include "shell/lifecycle/lifecycle_observer_start_listener.h"

namespace tovrin {

LifecycleObserverStartListenerView::LifecycleObserverStartListenerView(QWidget* child, QWidget* parent)
    : LifecycleObserverStartListenerView(new LifecycleObserverStartListener(), child, parent) {}

LifecycleObserverStartListenerView::LifecycleObserverStartListenerView(LifecycleObserverStartListener* listener,
                                                                       QWidget* child, QWidget* parent)
    : StartListenerHostView(listener, child, QStringLiteral("lifecycleObserverStartListener"), parent),
      m_listener(listener) {}

} // namespace tovrin
