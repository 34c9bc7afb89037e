#pragma once

#include "core/domain/entities/firewall_rule_status.h"
#include "core/domain/entities/peer.h"
#include "core/util/json_fwd.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// The cause's own name ("blockedElsewhere"), as the log data carries it.
QString inboundBlockCauseName(InboundBlockCause cause);

// The verdict on inbound access drawn from the host's firewall status.
struct InboundAccessStatus {
    bool inboundOpen = false;
    std::optional<InboundBlockCause> cause;
    bool repairable = false;
    QStringList blockingRules;
    QStringList thirdPartyFirewalls;
    std::optional<QString> programPath;
    bool uacDeclined = false;
    // The host's or the channel's error code.
    std::optional<QString> error;

    // Open when the firewall is off, or when the rule is there and nothing blocks inbound traffic.
    // A channel failure reads as a missing rule (present false), which a repair may fix.
    static InboundAccessStatus fromFirewall(const FirewallRuleStatus& status);

    // The log form: flags always, the cause, lists, path and error only when they say something.
    Json toDataMap() const;

    bool operator==(const InboundAccessStatus&) const = default;
};

} // namespace tovrin
