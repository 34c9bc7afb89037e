/*
 * Checks the text rules applied to LAN addresses: which ones may be dialled, which lie in ranges
 * treated as undialable, which remote addresses prove an inbound connection, and how a host
 * becomes a WebSocket URL. Two tests walk a table and name the current row through SCOPED_TRACE,
 * so a failure shows its address.
 */
#include "features/lan_discovery/domain/network/lan_address_rules.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace tovrin {
namespace {

TEST(LanAddressRulesTest, EachAddressIsDialableOrInAnUndialableRangeAsTheRulesSay) {
    struct Case {
        const char* address;
        bool dialable;
        bool undialableRange;
    };
    const std::vector<Case> cases = {
        {"192.168.1.20", true, false},   {" 192.168.1.20 ", true, false},  {"192.168.1", false, false},
        {"192.168.1.256", false, false}, {"192.168.1.1000", false, false}, {"192.168.1.+1", false, false},
        {"127.0.0.1", false, false},     {"169.254.3.4", false, true},     {"0.1.2.3", false, false},
        {"fe80::1", false, false},       {"10.0.0.1%eth0", false, false},  {"", false, false},
        {"100.64.0.1", true, true},      {"100.127.255.255", true, true},  {"100.63.0.1", true, false},
        {"100.128.0.1", true, false},    {"172.17.0.2", true, true},       {"172.18.4.1", true, true},
        {"192.0.0.9", true, true},       {"192.0.2.7", true, false},       {"10.211.55.3", true, true},
        {"10.37.129.2", true, true},     {"192.168.56.1", true, true},     {"1.2.3.4.5", false, false},
        {"1..3.4", false, false},        {"1.2.3.4.", false, false},       {".1.2.3", false, false},
        {"010.0.0.1", true, false},      {"00.1.2.3", true, false},        {"127.0.0.01", false, false},
        {"0127.0.0.1", false, false},    {"169.0254.0.1", false, false},   {"169.254.0", false, true},
        {"1. 2.3.4", false, false},      {"1.2.3.a", false, false},        {"\t10.0.0.1\n", true, false},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(given.address);
        const QString address = QString::fromLatin1(given.address);
        EXPECT_EQ(isDialableIpv4(address), given.dialable);
        EXPECT_EQ(isUndialableRangeIpv4(address), given.undialableRange);
    }
}

TEST(LanAddressRulesTest, OnlyARemoteAddressOfAnotherMachineIsInboundEvidence) {
    const std::vector<std::pair<std::optional<QString>, bool>> cases = {
        {std::nullopt, false},
        {QString(), false},
        {QStringLiteral("  "), false},
        {QStringLiteral("::1"), false},
        {QStringLiteral("127.0.0.1"), false},
        {QStringLiteral("::ffff:127.0.0.1"), false},
        {QStringLiteral("::ffff:192.168.1.9"), true},
        {QStringLiteral("192.168.1.9"), true},
        {QStringLiteral("fe80::2"), true},
    };
    for (const auto& [address, evidence] : cases) {
        SCOPED_TRACE(address.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(isInboundEvidence(address), evidence);
    }
}

TEST(LanAddressRulesTest, WebSocketUrlsBracketIpv6AndEscapeTheZoneOnce) {
    EXPECT_EQ(wsUrlFor(QStringLiteral("10.0.0.5"), 8765), QStringLiteral("ws://10.0.0.5:8765"));
    EXPECT_EQ(wsUrlFor(QStringLiteral(" host.local "), 8765), QStringLiteral("ws://host.local:8765"));
    // The input already has brackets and an escaped zone, so it must pass unchanged; escaping
    // again would turn %25 into %2525. The next line starts from a bare % and must reach the same
    // URL.
    EXPECT_EQ(wsUrlFor(QStringLiteral("[fe80::1%25eth0]"), 8766), QStringLiteral("ws://[fe80::1%25eth0]:8766"));
    EXPECT_EQ(wsUrlFor(QStringLiteral("fe80::1%eth0"), 8766), QStringLiteral("ws://[fe80::1%25eth0]:8766"));
    EXPECT_EQ(wsUrlFor(QStringLiteral("fe80::1"), 8766), QStringLiteral("ws://[fe80::1]:8766"));
}

} // namespace
} // namespace tovrin
