/*
 * Checks how a firewall status is turned into a verdict on inbound access: open or not, for what
 * cause, and whether a repair can help. Replies go through FirewallRuleStatus::fromMap first, so
 * keys left out take that type's defaults. A second test follows the details behind the verdict,
 * which a blocked status carries along and an open one mostly drops.
 */
#include "core/util/json.h"
#include "features/network_access/domain/inbound_access_status.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// The rows fix an order of precedence. A disabled firewall means open whatever else is set, and a
// block rule wins over both a missing allow rule and the blocking of all inbound traffic.
TEST(InboundAccessStatusTest, VerdictFromTheFirewallStatus) {
    struct Case {
        const char* label;
        Json reply;
        bool open;
        std::optional<InboundBlockCause> cause;
        // Depends on the cause: true for a missing rule, the reply's blockRepairable for a block
        // rule, false when blocked elsewhere or open.
        bool repairable;
    };
    // A reply without "present" counts as a missing rule, so the rows with blockedByRule alone
    // also show that the block rule is the cause named first. An error text does not change the
    // cause: the channel failure still reads as a missing rule.
    const Case cases[] = {
        {"rule present, nothing blocks", {{"present", true}}, true, std::nullopt, false},
        {"firewall off whatever else",
         {{"firewallEnabled", false}, {"blockedByRule", true}, {"blockAllInbound", true}},
         true,
         std::nullopt,
         false},
        {"rule missing", {{"present", false}}, false, InboundBlockCause::firewallRuleMissing, true},
        {"channel failure",
         {{"present", false}, {"error", "timeout"}},
         false,
         InboundBlockCause::firewallRuleMissing,
         true},
        {"block rule, repairable",
         {{"present", true}, {"blockedByRule", true}},
         false,
         InboundBlockCause::firewallBlockRule,
         true},
        {"block rule, not repairable",
         {{"blockedByRule", true}, {"blockRepairable", false}},
         false,
         InboundBlockCause::firewallBlockRule,
         false},
        {"all inbound blocked",
         {{"present", true}, {"blockAllInbound", true}},
         false,
         InboundBlockCause::blockedElsewhere,
         false},
        {"a block rule outranks blocking all",
         {{"blockedByRule", true}, {"blockAllInbound", true}},
         false,
         InboundBlockCause::firewallBlockRule,
         true},
    };
    for (const Case& c : cases) {
        const InboundAccessStatus status = InboundAccessStatus::fromFirewall(FirewallRuleStatus::fromMap(c.reply));
        EXPECT_EQ(status.inboundOpen, c.open) << c.label;
        EXPECT_EQ(status.cause, c.cause) << c.label;
        EXPECT_EQ(status.repairable, c.repairable) << c.label;
    }
}

// Uses one reply twice, changing only firewallEnabled, so the differences in detail come from the
// verdict alone.
TEST(InboundAccessStatusTest, BlockedCarriesTheDetailsAndOpenOnlyThePath) {
    const Json reply = {{"present", true},
                        {"blockedByRule", true},
                        {"blockRepairable", false},
                        {"blockingRules", {"Block A", "Block A", "Block B"}},
                        {"thirdPartyFirewalls", {"firewalld"}},
                        {"programPath", "/usr/bin/tovrin"},
                        {"uacDeclined", true},
                        {"error", "access_denied"}};
    const InboundAccessStatus blocked = InboundAccessStatus::fromFirewall(FirewallRuleStatus::fromMap(reply));
    // Rules that share a name are listed as often as they occur; nothing merges the two "Block A"
    // entries.
    EXPECT_EQ(blocked.blockingRules,
              (QStringList{QStringLiteral("Block A"), QStringLiteral("Block A"), QStringLiteral("Block B")}));
    EXPECT_EQ(blocked.thirdPartyFirewalls, QStringList{QStringLiteral("firewalld")});
    EXPECT_EQ(blocked.programPath, QStringLiteral("/usr/bin/tovrin"));
    EXPECT_TRUE(blocked.uacDeclined);
    EXPECT_EQ(blocked.error, QStringLiteral("access_denied"));
    // The cause is written as its enumerator's name, and the verdict comes from the block rule
    // with blockRepairable false.
    EXPECT_EQ(blocked.toDataMap(), (Json{{"inboundOpen", false},
                                         {"cause", "firewallBlockRule"},
                                         {"repairable", false},
                                         {"blockingRules", {"Block A", "Block A", "Block B"}},
                                         {"thirdPartyFirewalls", {"firewalld"}},
                                         {"programPath", "/usr/bin/tovrin"},
                                         {"uacDeclined", true},
                                         {"error", "access_denied"}}));

    Json openReply = reply;
    // Turning the firewall off flips the verdict to open although blockedByRule is still true in
    // the reply.
    openReply["firewallEnabled"] = false;
    const InboundAccessStatus open = InboundAccessStatus::fromFirewall(FirewallRuleStatus::fromMap(openReply));
    EXPECT_TRUE(open.blockingRules.isEmpty());
    EXPECT_TRUE(open.thirdPartyFirewalls.isEmpty());
    EXPECT_FALSE(open.uacDeclined);
    EXPECT_EQ(open.error, std::nullopt);
    // The written map leaves out the cause, the empty lists, the false uacDeclined and the unset
    // error, and keeps just the path as a detail.
    EXPECT_EQ(open.toDataMap(),
              (Json{{"inboundOpen", true}, {"repairable", false}, {"programPath", "/usr/bin/tovrin"}}));
}

} // namespace
} // namespace tovrin
