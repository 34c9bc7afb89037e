#pragma once

#include "core/util/json_fwd.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// What the host reported about the firewall rule that lets peers reach this device's WebSocket server.
// Every expected failure of the host channel is also a status (present false, with an error code), so
// callers decide on one record type.
struct FirewallRuleStatus {
    bool present = false;
    bool added = false;
    bool uacDeclined = false;
    bool blockedByRule = false;
    bool blockRepairable = true;
    QStringList blockingRules;
    bool removedBlockingRules = false;
    bool blockAllInbound = false;
    bool firewallEnabled = true;
    QStringList thirdPartyFirewalls;
    std::optional<QString> programPath;
    std::optional<QString> programPathFinal;
    std::optional<qint64> currentProfiles;
    // "com" or "netsh" as the host inspected the rules.
    std::optional<QString> inspection;
    // "none", "named" or "program".
    std::optional<QString> allowSource;
    std::optional<QString> error;

    // The log data: "present", "added", "inboundOpen" (the firewall is off, or the rule is present and
    // nothing blocks it), then only what tells something (flags that are
    // set, lists that are not empty, texts that are present), "blockRepairable" only beside
    // "blockedByRule".
    Json toDataMap() const;
    // "FirewallRuleStatus(" + the data map as JSON text + ")".
    QString toString() const;

    // Reads the host's reply. Absent or null keys take the defaults; list elements that are not texts
    // are dropped and a list key holding something else reads as empty. Any other key of the wrong type,
    // or a reply that is not an object, throws FormatException.
    static FirewallRuleStatus fromMap(const Json& map);

    bool operator==(const FirewallRuleStatus&) const = default;
};

} // namespace tovrin
