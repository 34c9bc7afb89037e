/*
 * Checks how IPv4 addresses are reduced to their first three parts. A table drives ipv4Subnet24
 * through one address at a time; a separate test feeds a mixed list to the functions that return a
 * set and a sorted list. Addresses that have no prefix are dropped from both collections without
 * an error.
 */
#include "features/lan_discovery/domain/network/ipv4_subnets.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

struct SubnetCase {
    const char* label;
    const char* address;
    // Empty means that the address must be refused, which differs from an empty prefix string.
    std::optional<const char*> prefix;
};

class Ipv4Subnet24Table : public ::testing::TestWithParam<SubnetCase> {};

TEST_P(Ipv4Subnet24Table, OnlyFourDecimalPartsUpTo255HaveAPrefixKeptAsWritten) {
    const auto prefix = ipv4Subnet24(QString::fromUtf8(GetParam().address));
    if (GetParam().prefix) {
        EXPECT_EQ(prefix, QString::fromUtf8(*GetParam().prefix));
    } else {
        EXPECT_EQ(prefix, std::nullopt);
    }
}

// The labels become test names, so they must be unique and hold only letters, digits or
// underscores. HugeNumber exceeds 64 bits, so a part that overflows must be refused, not wrapped
// into range.
INSTANTIATE_TEST_SUITE_P(
    Addresses, Ipv4Subnet24Table,
    ::testing::Values(
        SubnetCase{"Plain", "10.0.0.5", "10.0.0"}, SubnetCase{"LeadingZerosKept", "192.168.001.7", "192.168.001"},
        SubnetCase{"Edges", "0.255.0.255", "0.255.0"}, SubnetCase{"PartOver255", "256.1.1.1", std::nullopt},
        SubnetCase{"ThreeParts", "1.2.3", std::nullopt}, SubnetCase{"FiveParts", "1.2.3.4.5", std::nullopt},
        SubnetCase{"Letters", "192.168.one.7", std::nullopt}, SubnetCase{"Hex", "0x10.0.0.1", std::nullopt},
        SubnetCase{"Sign", "+1.2.3.4", std::nullopt}, SubnetCase{"Negative", "-1.2.3.4", std::nullopt},
        SubnetCase{"Space", " 1.2.3.4", std::nullopt}, SubnetCase{"EmptyPart", "1..3.4", std::nullopt},
        SubnetCase{"Ipv6", "fe80::1", std::nullopt}, SubnetCase{"Empty", "", std::nullopt},
        SubnetCase{"HugeNumber", "99999999999999999999.1.1.1", std::nullopt}),
    [](const auto& param) { return std::string(param.param.label); });

TEST(Ipv4SubnetsTest, PrefixesAreASetAndFingerprintsAreSorted) {
    const QStringList addresses{QStringLiteral("192.168.1.2"), QStringLiteral("10.0.0.5"), QStringLiteral("fe80::1"),
                                QStringLiteral("10.0.0.9")};
    EXPECT_EQ(ipv4Subnets24(addresses), (QSet<QString>{QStringLiteral("10.0.0"), QStringLiteral("192.168.1")}));
    EXPECT_EQ(subnetFingerprints(addresses), (QStringList{QStringLiteral("10.0.0"), QStringLiteral("192.168.1")}));
    EXPECT_TRUE(subnetFingerprints({QStringLiteral("fd00::5")}).isEmpty());
}

} // namespace
} // namespace tovrin
