#pragma once

#include "shell/window/start_listener_host_view.h"

namespace tovrin {

class PairRequestAppListener;

// Wraps the routed pages and keeps a PairRequestAppListener for as long as they are shown.
class PairRequestAppListenerView final : public StartListenerHostView {
    Q_OBJECT

public:
    // The listener takes its services from the registry.
    explicit PairRequestAppListenerView(QWidget* child, QWidget* parent = nullptr);
    // Takes ownership of listener (null: nothing is listened to).
    PairRequestAppListenerView(PairRequestAppListener* listener, QWidget* child, QWidget* parent = nullptr);

    PairRequestAppListener* listener() const { return m_listener; }

private:
    PairRequestAppListener* m_listener;
};

} // namespace tovrin
