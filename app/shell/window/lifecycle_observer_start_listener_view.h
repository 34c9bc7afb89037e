#pragma once

#include <QWidget>

namespace tovrin {

class LifecycleObserverStartListener;

// Shows its child unchanged and keeps a LifecycleObserverStartListener for as long as it lives, so the
// listening ends when the view goes.
class LifecycleObserverStartListenerView final : public QWidget {
    Q_OBJECT

public:
    // The listener takes its services from the registry.
    explicit LifecycleObserverStartListenerView(QWidget* child, QWidget* parent = nullptr);
    // Takes ownership of listener (null: nothing is listened to).
    LifecycleObserverStartListenerView(LifecycleObserverStartListener* listener, QWidget* child,
                                       QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    LifecycleObserverStartListener* listener() const { return m_listener; }

private:
    QWidget* m_child;
    LifecycleObserverStartListener* m_listener;
};

} // namespace tovrin
