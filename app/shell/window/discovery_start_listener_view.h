#pragma once

#include <QWidget>

namespace tovrin {

class DiscoveryStartListener;

// Shows its child unchanged and keeps a DiscoveryStartListener for as long as it lives, so discovery
// is started once per life of the view.
class DiscoveryStartListenerView final : public QWidget {
    Q_OBJECT

public:
    // The listener takes its services from the registry.
    explicit DiscoveryStartListenerView(QWidget* child, QWidget* parent = nullptr);
    // Takes ownership of listener (null: nothing is listened to).
    DiscoveryStartListenerView(DiscoveryStartListener* listener, QWidget* child, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    DiscoveryStartListener* listener() const { return m_listener; }

private:
    QWidget* m_child;
    DiscoveryStartListener* m_listener;
};

} // namespace tovrin
