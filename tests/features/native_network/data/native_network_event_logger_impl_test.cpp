// The host's network events as they reach the log: tag, level, message and data per event.

#include "core/util/json.h"
#include "features/native_network/data/native_network_diagnostics_service_impl.h"
#include "features/native_network/data/native_network_event_logger_impl.h"
#include "native_network_test_host.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Fields with the same key replace the common ones, because inserting a map into a QMap overwrites
// existing entries.
QVariantMap hostMessage(const char* eventType, const QVariantMap& fields = {}) {
    QVariantMap map{{QStringLiteral("timestamp"), QStringLiteral("2026-03-05T09:41:07.000Z")},
                    {QStringLiteral("eventType"), QString::fromLatin1(eventType)},
                    {QStringLiteral("platform"), QStringLiteral("linux")}};
    map.insert(fields);
    return map;
}

// Passing an empty address list yields an event whose log line has neither the bracketed part nor
// the ipAddresses entry.
QVariantMap wifi(const QString& state, const QStringList& addresses = {QStringLiteral("10.77.0.2")}) {
    return hostMessage("interface_change", {{QStringLiteral("adapterName"), QStringLiteral("wlan0")},
                                            {QStringLiteral("adapterType"), QStringLiteral("wifi")},
                                            {QStringLiteral("state"), state},
                                            {QStringLiteral("ipAddresses"), addresses}});
}

// Connects the whole path: a message from the fake host goes through the service to the logger and
// ends as a captured log entry.
class NativeNetworkEventLoggerTest : public test::NativeNetworkHostTest {
protected:
    NativeNetworkEventLoggerTest() {
        host.install();
        // The logger subscribes before the service starts listening, so it is in place for the
        // first message.
        logger.start();
        test::await(service->startListening());
    }

    // The lines the event logger wrote.
    QList<LogEntry> eventLines() const {
        QList<LogEntry> lines;
        for (const LogEntry& entry : capture.entries()) {
            // The service logs to the same capture, for instance when it starts listening.
            // Filtering by category keeps those lines out of the counts.
            if (entry.category == LogCategory::platformNetwork) {
                lines.append(entry);
            }
        }
        return lines;
    }

    // Built after the service in the base class and destroyed before it.
    NativeNetworkEventLoggerImpl logger{service, scheduler->wallClock()};
};

// One message and the log entry it must produce. The data is JSON text compared character by
// character, so the order of the keys is part of the expectation.
struct LineCase {
    const char* label;
    QVariantMap message;
    LogLevel level;
    const char* tag;
    const char* text;
    const char* data;
};

// GoogleTest finds this function by argument type and uses it to show the label for a parameter
// instead of its raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.label;
}

class NativeNetworkEventLineTest : public NativeNetworkEventLoggerTest,
                                   public ::testing::WithParamInterface<LineCase> {};

TEST_P(NativeNetworkEventLineTest, EachEventIsOneLineUnderItsKindsTag) {
    const LineCase& c = GetParam();
    host.send(c.message);
    const QList<LogEntry> lines = eventLines();
    // The checks below read the first line, which must not happen on an empty list.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.front().level, c.level);
    EXPECT_EQ(lines.front().tag, QString::fromLatin1(c.tag));
    // The texts contain arrows and dashes outside Latin-1, so they have to be decoded as UTF-8.
    EXPECT_EQ(lines.front().message, QString::fromUtf8(c.text));
    EXPECT_EQ(toJsonText(*lines.front().data), QString::fromUtf8(c.data));
}

// Many messages omit fields on purpose to pin the defaults: adapter details become "unknown",
// ports become 0 and success becomes false. A missing error appears as "null" in the text of a
// failed DNS or TLS event but is left out of the data. For TCP the level depends on state and
// error: "refused" is a warning, another state with an error is an error, and "established"
// without one is debug. A DNS success without addresses ends right after the arrow.
INSTANTIATE_TEST_SUITE_P(
    Events, NativeNetworkEventLineTest,
    ::testing::Values(
        LineCase{"wifi up", wifi(QStringLiteral("up")), LogLevel::info, "NativeNet.Interface",
                 "wifi adapter \"wlan0\" → up [10.77.0.2]",
                 R"({"adapter":"wlan0","type":"wifi","state":"up","ipAddresses":["10.77.0.2"],"platform":"linux",)"
                 R"("nativeEventType":"interface_change"})"},
        LineCase{"interface down", wifi(QStringLiteral("down"), {}), LogLevel::warning, "NativeNet.Interface",
                 "wifi adapter \"wlan0\" → down",
                 R"({"adapter":"wlan0","type":"wifi","state":"down","platform":"linux",)"
                 R"("nativeEventType":"interface_change"})"},
        LineCase{"bind", hostMessage("process_network_bind", {{QStringLiteral("bound"), true}}), LogLevel::info,
                 "NativeNet.Bind", "LAN egress bound to unknown \"unknown\" (unknown)",
                 R"({"bound":true,"adapter":"unknown","type":"unknown","state":"unknown","platform":"linux",)"
                 R"("nativeEventType":"process_network_bind"})"},
        LineCase{"dns failure", hostMessage("dns", {{QStringLiteral("hostname"), QStringLiteral("peer.local")}}),
                 LogLevel::error, "NativeNet.DNS", "DNS failed: peer.local — null",
                 R"({"hostname":"peer.local","success":false,"platform":"linux","nativeEventType":"dns"})"},
        LineCase{"dns success",
                 hostMessage("dns", {{QStringLiteral("hostname"), QStringLiteral("peer.local")},
                                     {QStringLiteral("success"), true}}),
                 LogLevel::info, "NativeNet.DNS", "DNS resolved: peer.local → ",
                 R"({"hostname":"peer.local","success":true,"platform":"linux","nativeEventType":"dns"})"},
        LineCase{"tcp refused is a warning",
                 hostMessage("tcp", {{QStringLiteral("state"), QStringLiteral("refused")},
                                     {QStringLiteral("error"), QStringLiteral("ECONNREFUSED")}}),
                 LogLevel::warning, "NativeNet.TCP", "TCP :0 → :0 [refused] — ECONNREFUSED",
                 R"({"localAddress":"","localPort":0,"remoteAddress":"","remotePort":0,"state":"refused",)"
                 R"("protocol":"tcp","error":"ECONNREFUSED","platform":"linux","nativeEventType":"tcp"})"},
        LineCase{"tcp failure",
                 hostMessage("tcp", {{QStringLiteral("state"), QStringLiteral("closed")},
                                     {QStringLiteral("error"), QStringLiteral("EPIPE")}}),
                 LogLevel::error, "NativeNet.TCP", "TCP :0 → :0 [closed] — EPIPE",
                 R"({"localAddress":"","localPort":0,"remoteAddress":"","remotePort":0,"state":"closed",)"
                 R"("protocol":"tcp","error":"EPIPE","platform":"linux","nativeEventType":"tcp"})"},
        LineCase{"tcp established", hostMessage("tcp", {{QStringLiteral("state"), QStringLiteral("established")}}),
                 LogLevel::debug, "NativeNet.TCP", "TCP :0 → :0 [established]",
                 R"({"localAddress":"","localPort":0,"remoteAddress":"","remotePort":0,"state":"established",)"
                 R"("protocol":"tcp","platform":"linux","nativeEventType":"tcp"})"},
        LineCase{"tls failure", hostMessage("tls", {{QStringLiteral("hostname"), QStringLiteral("peer.local")}}),
                 LogLevel::error, "NativeNet.TLS", "TLS handshake failed: peer.local — null",
                 R"({"hostname":"peer.local","success":false,"platform":"linux","nativeEventType":"tls"})"},
        LineCase{"tls success",
                 hostMessage("tls", {{QStringLiteral("hostname"), QStringLiteral("peer.local")},
                                     {QStringLiteral("success"), true},
                                     {QStringLiteral("protocolVersion"), QStringLiteral("TLSv1.3")}}),
                 LogLevel::info, "NativeNet.TLS", "TLS handshake OK: peer.local (TLSv1.3)",
                 R"({"hostname":"peer.local","success":true,"protocolVersion":"TLSv1.3","platform":"linux",)"
                 R"("nativeEventType":"tls"})"},
        LineCase{"unknown type at debug", hostMessage("wifi_scan"), LogLevel::debug, "NativeNet.Unknown",
                 "Unknown native network event: wifi_scan",
                 R"({"eventType":"wifi_scan","platform":"linux","timestamp":"2026-03-05T09:41:07.000Z",)"
                 R"("nativeEventType":"wifi_scan"})"}));

// Identical "changed" reports are logged once per 300 seconds, counted from the last one that was
// logged. The window is tied to the content of the report, so a different address list is logged
// at once.
TEST_F(NativeNetworkEventLoggerTest, RepeatedChangedReportsAreLoggedOncePerWindowAndUpOrDownRestartIt) {
    const auto changed = [] { return wifi(QStringLiteral("changed")); };
    host.send(changed());
    scheduler->advance(20s);
    host.send(changed());
    scheduler->advance(20s);
    host.send(changed());
    // The reports at 20 and 40 seconds fall inside the window opened by the first one.
    EXPECT_EQ(eventLines().size(), 1);

    // An "up" is always logged and starts the window again.
    host.send(wifi(QStringLiteral("up")));
    // Only 40 seconds have passed since the first report, so this one is logged solely because the
    // "up" cleared the window. The count goes from one to three: the "up" and this report.
    host.send(changed());
    EXPECT_EQ(eventLines().size(), 3);

    // Five minutes after the last logged report the same one is news again.
    scheduler->advance(299s);
    // At 299 seconds the report is still held back. Being held back does not extend the window, or
    // the report one second later would be suppressed as well.
    host.send(changed());
    EXPECT_EQ(eventLines().size(), 3);
    scheduler->advance(1s);
    // Exactly 300 seconds after the last logged report the window is over, so the limit itself
    // already counts as outside.
    host.send(changed());
    EXPECT_EQ(eventLines().size(), 4);
    // Other addresses are another summary.
    host.send(wifi(QStringLiteral("changed"), {QStringLiteral("10.77.0.9")}));
    EXPECT_EQ(eventLines().size(), 5);
}

TEST_F(NativeNetworkEventLoggerTest, StartingAgainKeepsOneSubscription) {
    // The fixture has already started the logger. A second subscription would show up as two lines
    // for the single event sent next.
    logger.start();
    host.send(wifi(QStringLiteral("up")));
    EXPECT_EQ(eventLines().size(), 1);
}

} // namespace
} // namespace tovrin
