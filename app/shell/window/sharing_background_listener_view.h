#pragma once

#include "shell/window/start_listener_host_view.h"

namespace tovrin {

class SharingBackgroundListener;

// Wraps the routed pages and keeps a SharingBackgroundListener, which finishes the shares no dialog
// watches, for as long as they are shown.
class SharingBackgroundListenerView final : public StartListenerHostView {
    Q_OBJECT

public:
    // The listener takes its services from the registry and shows its toast over the router's navigator.
    explicit SharingBackgroundListenerView(QWidget* child, QWidget* parent = nullptr);
    // Takes ownership of listener (null: nothing is listened to).
    SharingBackgroundListenerView(SharingBackgroundListener* listener, QWidget* child, QWidget* parent = nullptr);

    SharingBackgroundListener* listener() const { return m_listener; }

private:
    SharingBackgroundListener* m_listener;
};

} // namespace tovrin
