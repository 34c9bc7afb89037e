/*
 * Pins down how a firewall status is read from a loosely filled JSON reply and written back as a
 * compact data map. Reading fills missing or null keys with defaults and throws on scalars of the
 * wrong type, while lists are read leniently. Writing leaves out fields that carry no information,
 * in a fixed key order, and adds a derived value for open inbound traffic. Reading such a map
 * again gives an equal status.
 */
#include "core/domain/entities/firewall_rule_status.h"
#include "core/error/exceptions.h"
#include "core/util/json.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(FirewallRuleStatusTest, MissingAndNullKeysTakeTheDefaults) {
    // Null and missing keys are mixed on purpose: firewallEnabled is given as null and
    // blockRepairable is missing, yet both must come out true.
    const FirewallRuleStatus status = FirewallRuleStatus::fromMap(
        Json{{"present", true}, {"firewallEnabled", nullptr}, {"added", nullptr}, {"inspection", nullptr}});
    FirewallRuleStatus expected;
    expected.present = true;
    EXPECT_EQ(status, expected);
    EXPECT_TRUE(status.blockRepairable);
    EXPECT_TRUE(status.firewallEnabled);
    // A null "present" becomes false, so a reply that does not know about the rule counts as
    // having none.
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
    // Elements that are not strings are skipped one by one: from "Block A", 3, "Block B" and null,
    // the two strings remain in their order.
    EXPECT_EQ(status.blockingRules, QStringList({QStringLiteral("Block A"), QStringLiteral("Block B")}));
    // A string where a list is expected gives an empty list and no exception, unlike a scalar of
    // the wrong type.
    EXPECT_TRUE(status.thirdPartyFirewalls.isEmpty());
    EXPECT_EQ(status.currentProfiles, 3);
    EXPECT_EQ(status.programPath, QStringLiteral("C:\\Tovrin\\tovrin.exe"));
    EXPECT_EQ(status.programPathFinal, std::nullopt);

    // Only what tells something, in the fixed order; the derived "inboundOpen" is not read back.
    const Json data = status.toDataMap();
    // The comparison is on text, so key order counts as well as content. Here inboundOpen is true
    // although blockedByRule is true; this reply also has firewallEnabled false, whereas the
    // repairable block case below keeps the firewall at its default of on and expects false.
    EXPECT_EQ(toJsonText(data), QStringLiteral(R"({"present":true,"added":true,"inboundOpen":true,)"
                                               R"("blockedByRule":true,"blockRepairable":false,)"
                                               R"("blockingRules":["Block A","Block B"],"removedBlockingRules":true,)"
                                               R"("firewallEnabled":false,"programPath":"C:\\Tovrin\\tovrin.exe",)"
                                               R"("currentProfiles":3,"inspection":"com","allowSource":"program"})"));
    // The round trip works because the left-out keys, such as uacDeclined and thirdPartyFirewalls,
    // stand at the values the reader fills in by itself.
    EXPECT_EQ(FirewallRuleStatus::fromMap(data), status);
    EXPECT_EQ(status.toString(), QStringLiteral("FirewallRuleStatus(") + toJsonText(data) + u')');
}

TEST(FirewallRuleStatusTest, TheDataMapLeavesOutWhatTellsNothing) {
    // The data text is the exact output expected, so a key too many or in another place fails the
    // case.
    struct Case {
        const char* label;
        Json reply;
        const char* data;
    };
    // The first three keys appear in every case, even when false. blockRepairable is written only
    // together with blockedByRule: it is true in the defaults case too, but left out there.
    const Case cases[] = {
        {"defaults", Json{{"present", true}}, R"({"present":true,"added":false,"inboundOpen":true})"},
        {"missing rule", Json::object(), R"({"present":false,"added":false,"inboundOpen":false})"},
        {"repairable block", Json{{"present", true}, {"blockedByRule", true}},
         R"({"present":true,"added":false,"inboundOpen":false,"blockedByRule":true,"blockRepairable":true})"},
        {"all inbound blocked, declined, failed",
         Json{{"present", true},
              {"blockAllInbound", true},
              {"uacDeclined", true},
              {"thirdPartyFirewalls", Json::array({"Vendor"})},
              {"error", "elevation_failed"}},
         R"({"present":true,"added":false,"inboundOpen":false,"blockAllInbound":true,)"
         R"("thirdPartyFirewalls":["Vendor"],"uacDeclined":true,"error":"elevation_failed"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toJsonText(FirewallRuleStatus::fromMap(c.reply).toDataMap()), QString::fromUtf8(c.data)) << c.label;
    }
}

TEST(FirewallRuleStatusTest, KeysOfTheWrongTypeAreRefused) {
    // Besides wrong scalar types, this covers a fraction for an integer, a number given as text,
    // and a reply that is not an object. Null is accepted as the value of a key but not as the
    // whole reply.
    const QList<Json> replies = {Json{{"present", "yes"}},       Json{{"error", 5}},  Json{{"currentProfiles", 1.5}},
                                 Json{{"currentProfiles", "3"}}, Json::array({1, 2}), Json(nullptr)};
    for (const Json& reply : replies) {
        EXPECT_THROW(FirewallRuleStatus::fromMap(reply), FormatException) << reply.dump();
    }
}

} // namespace
} // namespace tovrin
