/*
 * Reduces the host's firewall status to a verdict, either open or blocked for exactly one cause,
 * and writes that verdict as log data. Several blocking conditions can hold at once, so the order
 * of the tests decides which cause is reported.
 */
#include "features/network_access/domain/inbound_access_status.h"

#include "core/util/json.h"

namespace tovrin {

QString inboundBlockCauseName(InboundBlockCause cause) {
    // Keeps what follows the first dot, so "InboundBlockCause.blockedElsewhere" becomes
    // "blockedElsewhere".
    return toString(cause).section(QLatin1Char('.'), 1);
}

InboundAccessStatus InboundAccessStatus::fromFirewall(const FirewallRuleStatus& status) {
    InboundAccessStatus result;
    result.programPath = status.programPath;
    // A disabled firewall counts as open even if a block rule is set. An enabled one needs the
    // rule present and neither kind of block. The open verdict carries only the program path;
    // error, declined flag and lists stay at their defaults.
    if (!status.firewallEnabled || (status.present && !status.blockedByRule && !status.blockAllInbound)) {
        result.inboundOpen = true;
        return result;
    }
    // Tested first, so when a block rule and the block-all setting are both on, the rule is the
    // cause and the host decides whether it can be repaired.
    if (status.blockedByRule) {
        result.cause = InboundBlockCause::firewallBlockRule;
        result.repairable = status.blockRepairable;
    } else if (status.blockAllInbound) {
        result.cause = InboundBlockCause::blockedElsewhere;
        result.repairable = false;
    } else {
        // Reached only with the firewall on, no rule present and neither block set.
        result.cause = InboundBlockCause::firewallRuleMissing;
        result.repairable = true;
    }
    result.blockingRules = status.blockingRules;
    result.thirdPartyFirewalls = status.thirdPartyFirewalls;
    result.uacDeclined = status.uacDeclined;
    result.error = status.error;
    return result;
}

Json InboundAccessStatus::toDataMap() const {
    Json data = Json::object();
    data["inboundOpen"] = inboundOpen;
    if (cause) {
        data["cause"] = inboundBlockCauseName(*cause);
    }
    data["repairable"] = repairable;
    if (!blockingRules.isEmpty()) {
        data["blockingRules"] = blockingRules;
    }
    if (!thirdPartyFirewalls.isEmpty()) {
        data["thirdPartyFirewalls"] = thirdPartyFirewalls;
    }
    if (programPath) {
        data["programPath"] = *programPath;
    }
    if (uacDeclined) {
        data["uacDeclined"] = true;
    }
    if (error) {
        data["error"] = *error;
    }
    return data;
}

} // namespace tovrin
