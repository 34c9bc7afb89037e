#pragma once

#include "shell/window/start_listener_host_view.h"

namespace tovrin {

class PairingAutoStartListener;

// Keeps a PairingAutoStartListener for as long as the view lives.
class PairingAutoStartListenerView final : public StartListenerHostView {
    Q_OBJECT

public:
    // The listener takes its services from the registry.
    explicit PairingAutoStartListenerView(QWidget* child, QWidget* parent = nullptr);
    // Takes ownership of listener (null: nothing is listened to).
    PairingAutoStartListenerView(PairingAutoStartListener* listener, QWidget* child, QWidget* parent = nullptr);

    PairingAutoStartListener* listener() const { return m_listener; }

private:
    PairingAutoStartListener* m_listener;
};

} // namespace tovrin
