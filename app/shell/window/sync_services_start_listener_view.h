#pragma once

#include "shell/window/start_listener_host_view.h"

namespace tovrin {

class SyncServicesStartListener;

// Keeps a SyncServicesStartListener for as long as the view lives.
class SyncServicesStartListenerView final : public StartListenerHostView {
    Q_OBJECT

public:
    // The listener takes its services from the registry.
    explicit SyncServicesStartListenerView(QWidget* child, QWidget* parent = nullptr);
    // Takes ownership of listener (null: nothing is listened to).
    SyncServicesStartListenerView(SyncServicesStartListener* listener, QWidget* child, QWidget* parent = nullptr);

    SyncServicesStartListener* listener() const { return m_listener; }

private:
    SyncServicesStartListener* m_listener;
};

} // namespace tovrin
