/*
 * Checks how the host's firewall reply is read into a status and written back out. Reading is
 * lenient about missing keys, nulls and odd list contents, but throws on scalar values of the
 * wrong type. Writing gives a full map that reads back to an equal status.
 */
#include "core/error/exceptions.h"
#include "core/util/json.h"
#include "features/network_access/domain/firewall_rule_status.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(FirewallRuleStatusTest, MissingAndNullKeysTakeTheDefaults) {
    const FirewallRuleStatus status = FirewallRuleStatus::fromMap(
        Json{{"present", true}, {"firewallEnabled", nullptr}, {"added", nullptr}, {"inspection", nullptr}});
    // A default status with one field set is the yardstick, so an explicit null must act just like
    // an absent key.
    FirewallRuleStatus expected;
    expected.present = true;
    EXPECT_EQ(status, expected);
    // These two default to true, so a reply that omits them means an enabled firewall whose block
    // could be repaired.
    EXPECT_TRUE(status.blockRepairable);
    EXPECT_TRUE(status.firewallEnabled);
    EXPECT_FALSE(FirewallRuleStatus::fromMap(Json{{"present", nullptr}}).present);
}

TEST(FirewallRuleStatusTest, ReadsEveryFieldAndWritesThemBack) {
    const Json reply = {{"present", true},
                        {"added", true},
                        {"uacDeclined", false},
                        {"blockedByRule", true},
                        {"blockRepairable", false},
                        {"blockingRules", Json::array({"Block A", 3, "Block B", nullptr})},
                        {"removedBlockingRules", true},
                        {"blockAllInbound", false},
                        {"firewallEnabled", false},
                        {"thirdPartyFirewalls", "not a list"},
                        {"programPath", "C:\\Tovrin\\tovrin.exe"},
                        {"programPathFinal", nullptr},
                        {"currentProfiles", 3},
                        {"inspection", "com"},
                        {"allowSource", "program"},
                        {"error", nullptr},
                        {"inboundOpen", true}};
    const FirewallRuleStatus status = FirewallRuleStatus::fromMap(reply);
    // Entries that are not text, here 3 and null, are skipped and the order of the rest is kept.
    EXPECT_EQ(status.blockingRules, QStringList({QStringLiteral("Block A"), QStringLiteral("Block B")}));
    // A value that is not a list at all reads as an empty list and does not throw.
    EXPECT_TRUE(status.thirdPartyFirewalls.isEmpty());
    EXPECT_EQ(status.currentProfiles, 3);
    EXPECT_EQ(status.programPath, QStringLiteral("C:\\Tovrin\\tovrin.exe"));
    EXPECT_EQ(status.programPathFinal, std::nullopt);

    const Json data = status.toDataMap();
    // The reply has 17 keys; inboundOpen is not part of the status, which leaves 16. Unset values
    // count too, since they are written as null.
    EXPECT_EQ(data.size(), 16u);
    EXPECT_EQ(data["blockingRules"], Json::array({"Block A", "Block B"}));
    EXPECT_EQ(data["programPathFinal"], nullptr);
    EXPECT_FALSE(data.contains("inboundOpen"));
    EXPECT_EQ(FirewallRuleStatus::fromMap(data), status);
}

TEST(FirewallRuleStatusTest, KeysOfTheWrongTypeAreRefused) {
    // The profiles must be a whole number, so both 1.5 and the text "3" fail. The last two replies
    // are not objects.
    const QList<Json> replies = {Json{{"present", "yes"}},       Json{{"error", 5}},  Json{{"currentProfiles", 1.5}},
                                 Json{{"currentProfiles", "3"}}, Json::array({1, 2}), Json(nullptr)};
    for (const Json& reply : replies) {
        EXPECT_THROW(FirewallRuleStatus::fromMap(reply), FormatException) << reply.dump();
    }
}

} // namespace
} // namespace tovrin
