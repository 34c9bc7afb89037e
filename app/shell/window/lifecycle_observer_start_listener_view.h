#pragma once

#include "shell/window/start_listener_host_view.h"

namespace tovrin {

class LifecycleObserverStartListener;

// Keeps a LifecycleObserverStartListener for as long as the view lives.
class LifecycleObserverStartListenerView final : public StartListenerHostView {
    Q_OBJECT

public:
    // The listener takes its services from the registry.
    explicit LifecycleObserverStartListenerView(QWidget* child, QWidget* parent = nullptr);
    // Takes ownership of listener (null: nothing is listened to).
    LifecycleObserverStartListenerView(LifecycleObserverStartListener* listener, QWidget* child,
                                       QWidget* parent = nullptr);

    LifecycleObserverStartListener* listener() const { return m_listener; }

private:
    LifecycleObserverStartListener* m_listener;
};

} // namespace tovrin
