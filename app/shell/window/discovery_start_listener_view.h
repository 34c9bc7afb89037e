#pragma once

#include "shell/window/start_listener_host_view.h"

namespace tovrin {

class DiscoveryStartListener;

// Keeps a DiscoveryStartListener for as long as the view lives.
class DiscoveryStartListenerView final : public StartListenerHostView {
    Q_OBJECT

public:
    // The listener takes its services from the registry.
    explicit DiscoveryStartListenerView(QWidget* child, QWidget* parent = nullptr);
    // Takes ownership of listener (null: nothing is listened to).
    DiscoveryStartListenerView(DiscoveryStartListener* listener, QWidget* child, QWidget* parent = nullptr);

    DiscoveryStartListener* listener() const { return m_listener; }

private:
    DiscoveryStartListener* m_listener;
};

} // namespace tovrin
