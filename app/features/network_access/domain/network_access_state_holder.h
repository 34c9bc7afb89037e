#pragma once

#include "features/network_access/domain/firewall_rule_status.h"

#include <QObject>

namespace tovrin {

// What the router needs of the network-access gate's state holder: whether inbound access is blocked,
// whether the user dismissed the gate, and a signal on every state it takes. The router re-runs its
// redirect on that signal.
class NetworkAccessStateHolder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~NetworkAccessStateHolder() override = default;

    virtual bool isBlocked() const = 0;
    virtual bool gateDismissed() const = 0;

    // Takes the firewall status found at start-up as the first verdict.
    virtual void applyStartupStatus(const FirewallRuleStatus& status) = 0;
    // Rechecks inbound access whenever the application is resumed; only the first call has an effect.
    virtual void watchAppLifecycle() = 0;

Q_SIGNALS:
    // Emitted on every state the holder takes, even an equal one.
    void changed();
};

} // namespace tovrin
