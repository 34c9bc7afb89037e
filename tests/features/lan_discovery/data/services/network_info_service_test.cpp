/*
 * Checks which local IPv4 addresses a machine offers on the LAN, in which order, and what is
 * logged and remembered when none is usable. A test fills a scripted interface source, starts a
 * resolution, moves virtual time past the retry waits and only then awaits the list. Log capture,
 * scheduler and saturation state run on one clock, so the stall and settling times follow from the
 * same advances. The source and the service live for a whole test, which is how the effects of an
 * earlier resolution on a later one become visible. The name and address rules are static and are
 * checked at the end without any fixture.
 */
#include "features/lan_discovery/data/services/network_info_service_impl.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tovrin {
namespace {

using std::chrono::milliseconds;
using AdapterKind = NetworkInterfaceKind;

// A machine as the platform would list it; every gathering is counted.
class FakeInterfaceSource final : public NetworkInterfaceSource {
public:
    // The service checks this address against `interfaces`: a test that wants it accepted has to
    // list the same address on an adapter too, otherwise it is treated as foreign and left out.
    std::optional<QString> wifi;
    QList<LocalNetworkInterface> interfaces;
    // Makes only the Wi-Fi query throw; listing the interfaces keeps working.
    bool fails = false;
    int gatherings = 0;

    std::optional<QString> wifiIpv4Address() override {
        if (fails) {
            // This text comes back unchanged as the `exception` of the "Network error" log entry,
            // where a test compares it.
            throw std::runtime_error("netlink socket refused");
        }
        return wifi;
    }
    QList<LocalNetworkInterface> ipv4Interfaces() override {
        // Counted here and not in the Wi-Fi query, so the number equals the attempts made: one
        // listing per attempt.
        ++gatherings;
        return interfaces;
    }
};

QStringList addressTexts(std::initializer_list<const char*> texts) {
    QStringList result;
    for (const char* text : texts) {
        result.append(QString::fromUtf8(text));
    }
    return result;
}

// With the default kind `other` the service can judge an adapter by its name alone; pass wifi or
// ethernet to test the rule that goes by kind.
LocalNetworkInterface fakeInterface(const char* name, std::initializer_list<const char*> addresses,
                                    AdapterKind kind = AdapterKind::other) {
    return LocalNetworkInterface{QString::fromUtf8(name), kind, addressTexts(addresses)};
}

// The members depend on their order: `logs` comes first because scheduler and saturation state
// take its clock while they are built, and `service` comes last because it takes the three shared
// objects.
class NetworkInfoServiceTest : public ::testing::Test {
protected:
    test::LogCapture logs;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(logs.clock());
    std::shared_ptr<FakeInterfaceSource> source = std::make_shared<FakeInterfaceSource>();
    std::shared_ptr<MdnsSaturationState> saturation = std::make_shared<MdnsSaturationState>(logs.clock());
    NetworkInfoServiceImpl service{source, saturation, scheduler};

    // Resolves in virtual time, letting every retry wait pass.
    QStringList resolve() {
        // The first gathering happens inside this call, before time moves. 900 ms then covers the
        // three waits of 300 ms that an empty result causes. A result found at once still leaves
        // the shared clock 900 ms later, which matters to tests that compare times.
        auto task = service.resolveLocalIps();
        scheduler->advance(milliseconds(900));
        return test::await(std::move(task));
    }

    // Takes everything from warning upwards, so an unexpected error entry also breaks the checks
    // for "no warning" and "exactly one warning".
    QList<LogEntry> warnings() const {
        QList<LogEntry> result;
        for (const LogEntry& entry : logs.entries()) {
            if (entry.level >= LogLevel::warning) {
                result.append(entry);
            }
        }
        return result;
    }
};

TEST_F(NetworkInfoServiceTest, MachinesYieldTheirCandidatesBestFirst) {
    struct Machine {
        const char* name;
        std::optional<QString> wifi;
        QList<LocalNetworkInterface> interfaces;
        QStringList expected;
        const char* warning; // the one warning of an empty result
        // Compared only for rows with a warning; an entry without data is read as a null Json, so
        // a row that expects no data uses `Json()`.
        Json warningData;
    };
    const std::vector<Machine> machines{
        {"only a VM adapter and a cellular modem",
         std::nullopt,
         {fakeInterface("VirtualBox Host-Only Network", {"192.168.56.1"}), fakeInterface("rmnet_data0", {"10.45.3.2"})},
         {},
         "No routable local address — refusing to announce virtual fallback",
         Json{{"vmFallback", "192.168.56.1"}}},
        {"nothing but loopback-like and documentation addresses",
         std::nullopt,
         {fakeInterface("eth0", {"192.0.2.7"}), fakeInterface("lo0", {"127.0.0.1"})},
         {},
         "No routable local address — refusing to announce virtual fallback",
         Json{{"vmFallback", "192.0.2.7"}}},
        {"no interfaces at all", std::nullopt, {}, {}, "Could not determine local IP address", Json()},
        {"Wi-Fi first, then preferred, then the rest, each once",
         QStringLiteral("192.168.1.33"),
         {fakeInterface("tailscale0", {"100.100.1.2"}), fakeInterface("tun0", {"10.8.0.6"}),
          fakeInterface("enp3s0", {"192.0.2.9", "192.168.1.20"}, AdapterKind::ethernet),
          fakeInterface("wlp2s0", {"192.168.1.33"}, AdapterKind::wifi), fakeInterface("Ethernet 2", {"172.20.0.5"}),
          fakeInterface("br-lan", {"192.168.1.20", "10.8.0.6"}), fakeInterface("docker0", {"172.17.0.1"}),
          fakeInterface("veth1c2d", {"10.99.0.1"}), fakeInterface("clat4", {"192.0.0.4"})},
         addressTexts({"192.168.1.33", "192.168.1.20", "172.20.0.5", "10.8.0.6"}),
         nullptr,
         Json()},
        {"an address in a container range on a plain interface",
         std::nullopt,
         {fakeInterface("lan0", {"172.17.0.1", "10.77.0.1"}), fakeInterface("lan1", {"10.77.0.2"})},
         addressTexts({"10.77.0.1", "10.77.0.2"}),
         nullptr,
         Json()},
    };
    for (const Machine& machine : machines) {
        SCOPED_TRACE(machine.name);
        // Each row needs a service of its own: a service keeps its last good addresses, and once
        // it has some, an empty result is reported with the last-known-good warning instead of the
        // ones expected here.
        NetworkInfoServiceImpl fresh(source, saturation, scheduler);
        source->wifi = machine.wifi;
        source->interfaces = machine.interfaces;
        // Without this, the warnings of earlier rows would be counted again.
        logs.clear();

        auto task = fresh.resolveLocalIps();
        scheduler->advance(milliseconds(900));
        EXPECT_EQ(test::await(std::move(task)), machine.expected);

        const QList<LogEntry> warned = warnings();
        if (machine.warning == nullptr) {
            EXPECT_TRUE(warned.isEmpty());
            continue;
        }
        // Asserted, not just expected, because front() on an empty list is undefined.
        ASSERT_EQ(warned.size(), 1);
        // The messages contain an em dash, so they have to be decoded as UTF-8; a Latin-1
        // conversion would never match.
        EXPECT_EQ(warned.front().message, QString::fromUtf8(machine.warning));
        EXPECT_EQ(warned.front().tag, QStringLiteral("NetworkInfo"));
        EXPECT_EQ(warned.front().category, LogCategory::network);
        EXPECT_EQ(warned.front().data.value_or(Json()), machine.warningData);
    }
}

TEST_F(NetworkInfoServiceTest, AnEmptyResultIsGatheredFourTimesThreeHundredMillisecondsApart) {
    auto task = service.resolveLocalIps();
    EXPECT_EQ(source->gatherings, 1);
    // 299 ms and then 1 ms pin the wait to exactly 300 ms: a shorter one fails the next check, a
    // longer one the check after it.
    scheduler->advance(milliseconds(299));
    EXPECT_EQ(source->gatherings, 1);
    scheduler->advance(milliseconds(1));
    EXPECT_EQ(source->gatherings, 2);
    // The address arrives before the third look.
    source->interfaces = {fakeInterface("eth0", {"192.168.1.20"})};
    scheduler->advance(milliseconds(300));
    EXPECT_EQ(source->gatherings, 3);
    // No further time is needed here: a non-empty gathering ends the retries, so the fourth look
    // does not take place.
    EXPECT_EQ(test::await(std::move(task)), QStringList{QStringLiteral("192.168.1.20")});

    source->interfaces.clear();
    // The count stands at 3. This resolution brings it to 4 at once, to 5 after 300 ms and to 6
    // after 600 ms, so 899 ms still shows 6 and the next millisecond makes the fourth and last
    // look, number 7.
    auto lost = service.resolveLocalIps();
    scheduler->advance(milliseconds(899));
    EXPECT_EQ(source->gatherings, 6);
    scheduler->advance(milliseconds(1));
    EXPECT_EQ(test::await(std::move(lost)), QStringList());
    EXPECT_EQ(source->gatherings, 7);
    // A late fifth look would show up here: after giving up, the resolution leaves no timer behind
    // that gathers again.
    scheduler->advance(milliseconds(5000));
    EXPECT_EQ(source->gatherings, 7);
}

TEST_F(NetworkInfoServiceTest, AfterALossTheOldAddressesAreNeverReturned) {
    source->interfaces = {fakeInterface("wlan0", {"192.168.1.33"}), fakeInterface("eth1", {"10.0.0.4"})};
    EXPECT_EQ(resolve(), addressTexts({"192.168.1.33", "10.0.0.4"}));
    // The remembered list holds the same addresses in the same order as the result; the refusal
    // below quotes it in its log data.
    EXPECT_EQ(service.lastKnownGood(), addressTexts({"192.168.1.33", "10.0.0.4"}));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Candidate IPs: 192.168.1.33, 10.0.0.4")).size(), 1);

    // Only a virtual adapter is left: neither it nor the old addresses are announced.
    source->interfaces = {fakeInterface("vmnet8", {"192.168.200.1"})};
    logs.clear();
    EXPECT_EQ(resolve(), QStringList());
    const QList<LogEntry> warned = warnings();
    // One warning only: with remembered addresses at hand the last-known-good message takes the
    // place of the virtual-fallback one, it is not added to it.
    ASSERT_EQ(warned.size(), 1);
    EXPECT_EQ(warned.front().message,
              QStringLiteral("No routable local address — refusing to announce last-known-good"));
    EXPECT_EQ(warned.front().data.value_or(Json()), (Json{{"lastKnownGood", "192.168.1.33, 10.0.0.4"}}));
    // The refusal is not a one-time matter: a second resolution in the same state stays empty as
    // well.
    EXPECT_EQ(resolve(), QStringList());
}

TEST_F(NetworkInfoServiceTest, AForeignWifiAddressIsIgnoredAndLoggedOncePerAddress) {
    source->interfaces = {fakeInterface("eth0", {"192.168.1.20"})};
    const QString foreign =
        QStringLiteral("getWifiIP returned an address not owned by any real interface — ignoring for "
                       "LAN candidates");
    const std::vector<std::pair<const char*, int>> reports{
        {"10.0.0.99", 1}, {"10.0.0.99", 1}, {"172.17.0.3", 2}, {"172.17.0.3", 2}, {"10.0.0.99", 3}};
    for (const auto& [wifi, loggedSoFar] : reports) {
        SCOPED_TRACE(wifi);
        source->wifi = QString::fromUtf8(wifi);
        // The foreign address changes only the log; the candidates still come from the real
        // adapter.
        EXPECT_EQ(resolve(), QStringList{QStringLiteral("192.168.1.20")});
        EXPECT_EQ(logs.withMessage(foreign).size(), loggedSoFar);
    }
    EXPECT_EQ(logs.withMessage(foreign).back().data.value_or(Json()),
              (Json{{"wifiIP", "10.0.0.99"}, {"realAddresses", "192.168.1.20"}}));
}

TEST_F(NetworkInfoServiceTest, TheSaturationStateIsToldAfterEveryResolution) {
    source->interfaces = {fakeInterface("eth0", {"192.168.1.20"})};
    resolve();
    EXPECT_FALSE(saturation->isStalled());
    // Nothing has stalled yet, so there is no moment to settle from; a good first resolution does
    // not start a settling period.
    EXPECT_EQ(saturation->settleFrom(), std::nullopt);

    source->interfaces.clear();
    resolve();
    EXPECT_TRUE(saturation->isStalled());

    source->fails = true;
    // The exception does not reach the caller: a failed query ends as an empty list and leaves the
    // state stalled.
    EXPECT_EQ(resolve(), QStringList());
    EXPECT_TRUE(saturation->isStalled());
    // Exactly one entry, although resolve() has let all the retry waits pass.
    ASSERT_EQ(logs.withMessage(QStringLiteral("Network error")).size(), 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Network error")).front().exception,
              QStringLiteral("netlink socket refused"));

    source->fails = false;
    source->interfaces = {fakeInterface("eth0", {"192.168.1.21"})};
    // Has to be read before resolve(), since the clock that stamps the recovery is the same one
    // that resolve() moves on.
    const DateTime regainedAt = logs.clock()->now();
    resolve(); // found at once; resolve() then lets 900 ms pass
    EXPECT_FALSE(saturation->isStalled());
    EXPECT_EQ(saturation->settleFrom(), regainedAt);
    // resolve() has already used 900 ms of the settling time. 900 + 59099 = 59999 ms still counts
    // as settling, and one more millisecond completes 60 s and ends it.
    scheduler->advance(milliseconds(59099));
    EXPECT_TRUE(saturation->isStalledOrSettling());
    scheduler->advance(milliseconds(1));
    EXPECT_FALSE(saturation->isStalledOrSettling());
}

TEST_F(NetworkInfoServiceTest, InterfacesAreEnumeratedInTheLog) {
    source->interfaces = {fakeInterface("docker0", {"172.17.0.1"}),
                          fakeInterface("wlp2s0", {"192.168.1.33", "10.1.1.1"}, AdapterKind::wifi)};
    source->wifi = QStringLiteral("192.168.1.33");
    resolve();
    const QList<LogEntry> enumerated = logs.withMessage(QStringLiteral("Interface enumerated"));
    // docker0 is listed too: the enumeration logs what the machine has before the exclusion rules
    // take anything away.
    ASSERT_EQ(enumerated.size(), 2);
    EXPECT_EQ(enumerated[0].data.value_or(Json()),
              (Json{{"name", "docker0"}, {"addresses", "172.17.0.1"}, {"isVirtual", true}}));
    EXPECT_EQ(enumerated[1].data.value_or(Json()),
              (Json{{"name", "wlp2s0"}, {"addresses", "192.168.1.33, 10.1.1.1"}, {"isVirtual", false}}));
    // The label names the origin. The address confirmed by the Wi-Fi query is marked "Wi-Fi",
    // while the other address of the same adapter is marked with the adapter's name.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Got local IP address: 192.168.1.33 (Wi-Fi)")).size(), 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Got local IP address: 10.1.1.1 (wlp2s0)")).size(), 1);
}

TEST(NetworkInfoServiceRulesTest, InterfaceNamesAndAddresses) {
    // Some pairs keep the rule from growing too broad: bridge100 is excluded but br0 is not, and
    // utun3 is excluded but tun0 is not. Matching a bare "br" or a "tun" anywhere in the name
    // would lose usable adapters.
    const std::vector<std::pair<const char*, bool>> names{
        {"docker0", true},
        {"veth9a2b", true},
        {"VMware Network Adapter VMnet1", true},
        {"vEthernet (Hyper-V Virtual Ethernet Adapter)", true},
        {"vboxnet0", true},
        {"virbr0", true},
        {"utun3", true},
        {"bridge100", true},
        {"Local Area Connection* 2", true},
        {"rmnet_data0", true},
        {"wwan0", true},
        {"ccmni1", true},
        {"clat4", true},
        {"v4-rmnet_data0", true},
        {"eth0", false},
        {"wlp2s0", false},
        {"enp3s0", false},
        {"Wi-Fi", false},
        {"br0", false},
        {"tun0", false},
    };
    for (const auto& [name, excluded] : names) {
        EXPECT_EQ(NetworkInfoServiceImpl::isExcludedInterfaceName(QString::fromUtf8(name)), excluded) << name;
    }
    EXPECT_FALSE(NetworkInfoServiceImpl::isVirtualAdapterName(QStringLiteral("rmnet_data0")));

    const std::vector<std::pair<const char*, bool>> addresses{
        {"192.168.1.20", false}, {"10.77.0.1", false},   {"192.168.137.2", false},  {"100.128.0.1", false},
        {"192.0.2.7", true},     {"198.51.100.3", true}, {"203.0.113.9", true},     {"198.18.0.1", true},
        {"198.19.255.1", true},  {"10.211.55.2", true},  {"10.211.56.2", true},     {"10.37.129.2", true},
        {"172.17.0.2", true},    {"172.18.5.5", true},   {"192.168.56.1", true},    {"192.0.0.4", true},
        {"192.168.137.1", true}, {"100.64.0.1", true},   {"100.127.255.255", true}, {"127.0.0.1", true},
        {"169.254.3.4", true},   {"0.0.0.0", true},
    };
    for (const auto& [address, excluded] : addresses) {
        EXPECT_EQ(NetworkInfoServiceImpl::isExcludedAddress(QString::fromUtf8(address)), excluded) << address;
    }

    // The first two qualify by kind. The next three have the kind `other` and qualify by name
    // alone, which covers platforms that report no useful kind.
    const std::vector<std::pair<LocalNetworkInterface, bool>> preferred{
        {fakeInterface("wlp2s0", {}, AdapterKind::wifi), true},
        {fakeInterface("enp3s0", {}, AdapterKind::ethernet), true},
        {fakeInterface("Wi-Fi", {}), true},
        {fakeInterface("Ethernet 3", {}), true},
        {fakeInterface("en0", {}), true},
        {fakeInterface("tun0", {}), false},
        {fakeInterface("br-lan", {}), false},
    };
    for (const auto& [networkInterface, isPreferred] : preferred) {
        EXPECT_EQ(NetworkInfoServiceImpl::isPreferredInterface(networkInterface), isPreferred)
            << networkInterface.name.toStdString();
    }
}

} // namespace
} // namespace tovrin
