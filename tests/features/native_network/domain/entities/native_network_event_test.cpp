// Reading the host's network events and writing them for the log.

#include "core/error/exceptions.h"
#include "core/util/json.h"
#include "features/native_network/domain/entities/native_network_event.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Stands in for the present moment in each read. Its milliseconds are 0 while the test message
// carries .254, so in no time zone can a fallback to kNow pass for a timestamp that was really
// parsed.
const DateTime kNow = DateTime::local(2026, 3, 5, 10, 0, 0);

// Gives each read the same fixed time, so two reads of one message can be compared even when the
// timestamp falls back.
NativeNetworkEvent readEvent(Json map) {
    return NativeNetworkEvent::fromJson(map, kNow);
}

// Builds a message with the three headers a known kind needs, so that a test names just the keys
// it cares about.
Json message(const char* eventType, Json fields = Json::object()) {
    Json map{{"timestamp", "2026-03-05T09:41:07.254Z"}, {"platform", "linux"}, {"eventType", eventType}};
    // Keys in `fields` win over the headers: message("interface_change", {{"timestamp", "not a
    // date"}}) keeps platform and eventType but swaps the good timestamp for the bad one. The
    // refusal test relies on this to spoil a single header.
    map.update(fields);
    return map;
}

// One row of the table below. The text members point at string literals, which live for the whole
// run, so copies of a row made by gtest stay valid.
struct KindCase {
    const char* label;
    Json message;
    const char* summary;
    // Compared as text, not as parsed JSON, so the order of the keys and the absence of unset ones
    // are checked as well.
    const char* data; // JSON text of toDataMap
};

// gtest finds this through the namespace of KindCase and prints the label for a failing row;
// otherwise it would dump the raw bytes of the struct.
void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.label;
}

class NativeNetworkEventKindTest : public ::testing::TestWithParam<KindCase> {};

// Runs once per row and checks the kind's own texts together with the headers that message() put
// in.
TEST_P(NativeNetworkEventKindTest, SummaryAndDataFollowTheKind) {
    const KindCase& c = GetParam();
    const NativeNetworkEvent event = readEvent(c.message);
    // The expected summaries hold arrows and dashes outside ASCII, so they have to be decoded as
    // UTF-8.
    EXPECT_EQ(event.summary(), QString::fromUtf8(c.summary));
    EXPECT_EQ(toJsonText(event.toDataMap()), QString::fromUtf8(c.data));
    // The Z in the message means UTC, and the fraction must survive: .254 is expected back as 254
    // ms.
    EXPECT_EQ(event.timestamp(), DateTime::utc(2026, 3, 5, 9, 41, 7, 254));
    EXPECT_EQ(event.platform(), QStringLiteral("linux"));
    // The second read makes a separate object, so this holds only if events compare by content and
    // not by identity.
    EXPECT_EQ(event, readEvent(c.message));
}

// Rows come in pairs of a full and a sparse message, which pins what a missing key does. Names,
// types and states read as "unknown", and `bound` and `success` as false. Other missing keys stay
// out of the data, yet the summary may still show a filler: a failed lookup without an error ends
// in "null", and a handshake without a protocolVersion prints (TLS). An expiry of "soon" is
// dropped, while a readable one is written with milliseconds. An unknown kind writes its whole
// message back, headers included.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NativeNetworkEventKindTest,
    ::testing::Values(
        KindCase{"interface with defaults", message("interface_change"), "unknown adapter \"unknown\" → unknown",
                 R"({"adapter":"unknown","type":"unknown","state":"unknown"})"},
        KindCase{"wifi up with ssid and signal",
                 message("interface_change", {{"adapterName", "wlan0"},
                                              {"adapterType", "wifi"},
                                              {"state", "up"},
                                              {"ipAddresses", Json::array({"10.77.0.2", "fe80::1"})},
                                              {"ssid", "Plant"},
                                              {"signalStrength", -61}}),
                 "wifi adapter \"wlan0\" (Plant) → up [10.77.0.2, fe80::1]",
                 R"({"adapter":"wlan0","type":"wifi","state":"up","ipAddresses":["10.77.0.2","fe80::1"],)"
                 R"("ssid":"Plant","signalStrength":-61})"},
        KindCase{"bound",
                 message("process_network_bind", {{"bound", true},
                                                  {"adapterName", "lan0"},
                                                  {"adapterType", "ethernet"},
                                                  {"state", "up"},
                                                  {"ipAddresses", Json::array({"10.77.0.2"})}}),
                 "LAN egress bound to ethernet \"lan0\" (up) [10.77.0.2]",
                 R"({"bound":true,"adapter":"lan0","type":"ethernet","state":"up","ipAddresses":["10.77.0.2"]})"},
        KindCase{"not bound", message("process_network_bind"), "LAN egress not bound — unknown \"unknown\" (unknown)",
                 R"({"bound":false,"adapter":"unknown","type":"unknown","state":"unknown"})"},
        KindCase{"dns resolved",
                 message("dns", {{"hostname", "peer.local"},
                                 {"success", true},
                                 {"resolvedAddresses", Json::array({"10.77.0.3"})},
                                 {"durationMs", 12},
                                 {"dnsServer", "10.77.0.1"}}),
                 "DNS resolved: peer.local → 10.77.0.3 (12ms)",
                 R"({"hostname":"peer.local","success":true,"resolvedAddresses":["10.77.0.3"],"durationMs":12,)"
                 R"("dnsServer":"10.77.0.1"})"},
        KindCase{"dns failed without an error text", message("dns", {{"hostname", "peer.local"}}),
                 "DNS failed: peer.local — null", R"({"hostname":"peer.local","success":false})"},
        KindCase{"tcp refused",
                 message("tcp", {{"localAddress", "10.77.0.2"},
                                 {"localPort", 50000},
                                 {"remoteAddress", "10.77.0.3"},
                                 {"remotePort", 8765},
                                 {"state", "refused"},
                                 {"error", "ECONNREFUSED"}}),
                 "TCP 10.77.0.2:50000 → 10.77.0.3:8765 [refused] — ECONNREFUSED",
                 R"({"localAddress":"10.77.0.2","localPort":50000,"remoteAddress":"10.77.0.3","remotePort":8765,)"
                 R"("state":"refused","protocol":"tcp","error":"ECONNREFUSED"})"},
        KindCase{"tls ok with expiry",
                 message("tls", {{"hostname", "peer.local"},
                                 {"success", true},
                                 {"cipherSuite", "TLS_AES_128_GCM_SHA256"},
                                 {"certificateExpiry", "2027-01-01T00:00:00Z"}}),
                 "TLS handshake OK: peer.local (TLS)",
                 R"({"hostname":"peer.local","success":true,"cipherSuite":"TLS_AES_128_GCM_SHA256",)"
                 R"("certificateExpiry":"2027-01-01T00:00:00.000Z"})"},
        KindCase{"tls failed, unreadable expiry is none",
                 message("tls", {{"hostname", "peer.local"},
                                 {"protocolVersion", "TLSv1.3"},
                                 {"certificateExpiry", "soon"},
                                 {"error", "bad certificate"}}),
                 "TLS handshake failed: peer.local — bad certificate",
                 R"({"hostname":"peer.local","success":false,"protocolVersion":"TLSv1.3","error":"bad certificate"})"},
        KindCase{
            "unknown type keeps the message", message("wifi_scan", {{"networks", 3}}),
            "Unknown native network event: wifi_scan",
            R"({"timestamp":"2026-03-05T09:41:07.254Z","platform":"linux","eventType":"wifi_scan","networks":3})"}));

// The headers alone are enough to pick a kind, since no kind's own fields are given here.
TEST(NativeNetworkEventTest, TheKindFollowsTheEventType) {
    EXPECT_NE(readEvent(message("interface_change")).as<NetworkInterfaceChangeEvent>(), nullptr);
    EXPECT_NE(readEvent(message("process_network_bind")).as<ProcessNetworkBindEvent>(), nullptr);
    EXPECT_NE(readEvent(message("dns")).as<DnsResolutionEvent>(), nullptr);
    EXPECT_NE(readEvent(message("tcp")).as<TcpConnectionEvent>(), nullptr);
    EXPECT_NE(readEvent(message("tls")).as<TlsHandshakeEvent>(), nullptr);
    // Asking for another kind gives a null pointer, not a converted event, so callers can probe
    // with as<>() and test the result.
    EXPECT_EQ(readEvent(message("dns")).as<NetworkInterfaceChangeEvent>(), nullptr);
    // An expiry that was never sent stays empty, the same outcome as the unreadable "soon" in the
    // table.
    EXPECT_EQ(readEvent(message("tls")).as<TlsHandshakeEvent>()->certificateExpiry, std::nullopt);
}

// Without an eventType the message falls to the unknown kind, which replaces bad headers where the
// known kinds throw.
TEST(NativeNetworkEventTest, AnUnknownEventReadsLeniently) {
    const NativeNetworkEvent bare = readEvent(Json{{"timestamp", "yesterday"}, {"platform", 7}});
    const auto* unknown = bare.as<UnknownNetworkEvent>();
    ASSERT_NE(unknown, nullptr);
    // "yesterday" cannot be parsed, so the time handed to fromJson is used in its place.
    EXPECT_EQ(bare.timestamp(), kNow);
    // The platform was the number 7; it is replaced and not turned into the text "7".
    EXPECT_EQ(bare.platform(), QStringLiteral("unknown"));
    EXPECT_EQ(bare.eventType(), QStringLiteral("unknown"));
    EXPECT_EQ(bare.summary(), QStringLiteral("Unknown native network event: unknown"));
}

TEST(NativeNetworkEventTest, KnownKindsRefuseMissingHeadersAndMistypedValues) {
    // Each entry spoils one thing. The first two lack timestamp and platform, the last is no
    // object at all, and the others hold one value of the wrong type or form. A single number
    // inside ipAddresses spoils the whole list, and -61.5 is refused because a signal strength
    // must be a whole number. A numeric certificateExpiry throws although the text "soon" is let
    // through: a wrong type is an error, an unreadable text just means no expiry.
    const Json refused[] = {
        Json{{"platform", "linux"}, {"eventType", "dns"}},
        Json{{"timestamp", "2026-03-05T09:41:07Z"}, {"eventType", "tcp"}},
        message("interface_change", {{"timestamp", "not a date"}}),
        message("interface_change", {{"timestamp", 1741167667}}),
        message("interface_change", {{"state", 1}}),
        message("interface_change", {{"ipAddresses", "10.77.0.2"}}),
        message("interface_change", {{"ipAddresses", Json::array({"10.77.0.2", 3})}}),
        message("interface_change", {{"signalStrength", -61.5}}),
        message("process_network_bind", {{"bound", "yes"}}),
        message("tcp", {{"remotePort", "8765"}}),
        message("tls", {{"certificateExpiry", 1893456000}}),
        Json::array({1, 2}),
    };
    for (const Json& map : refused) {
        // The dumped message goes into the failure text, as the loop would not otherwise tell
        // which entry was accepted.
        EXPECT_THROW(readEvent(map), FormatException) << map.dump();
    }
}

// Changes one part at a time against the same base, so that each inequality can come only from
// that part.
TEST(NativeNetworkEventTest, EventsDifferByEveryField) {
    const Json base = message("interface_change", {{"adapterName", "lan0"}, {"adapterType", "ethernet"}});
    const NativeNetworkEvent event = readEvent(base);
    EXPECT_NE(event, readEvent(message("interface_change", {{"adapterName", "lan1"}, {"adapterType", "ethernet"}})));
    // Works on a copy, because `base` is needed unchanged for the platform case further down.
    Json later = base;
    later["timestamp"] = "2026-03-05T09:41:08Z";
    EXPECT_NE(event, readEvent(later));
    Json elsewhere = base;
    elsewhere["platform"] = "windows";
    EXPECT_NE(event, readEvent(elsewhere));
    // Both events have equal headers and the same summary; just the value of "a" in the kept
    // message differs, so the comparison must reach into that message.
    EXPECT_NE(readEvent(message("wifi_scan", {{"a", 1}})), readEvent(message("wifi_scan", {{"a", 2}})));
}

} // namespace
} // namespace tovrin
