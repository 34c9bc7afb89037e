#pragma once

#include "core/domain/entities/firewall_rule_status.h"

#include <QMetaObject>

#include <functional>

class QObject;

namespace tovrin {

// What the router needs of the network-access gate's state holder: whether inbound access is blocked,
// whether the user dismissed the gate, and a call on every state it takes. The router re-runs its
// redirect then.
class NetworkAccessStateHolder {
public:
    virtual ~NetworkAccessStateHolder() = default;

    virtual bool isBlocked() const = 0;
    virtual bool gateDismissed() const = 0;

    // Takes the firewall status found at start-up as the first verdict.
    virtual void applyStartupStatus(const FirewallRuleStatus& status) = 0;
    // Rechecks inbound access whenever the application is resumed; only the first call has an effect.
    virtual void watchAppLifecycle() = 0;

    // Calls listener on every state the holder takes, even one that looks like the last, for as long as
    // context lives (or until the connection is broken).
    virtual QMetaObject::Connection onChanged(QObject* context, std::function<void()> listener) = 0;
};

} // namespace tovrin
