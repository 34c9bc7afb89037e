/*
 * Checks how one TCP connect to a peer turns into a latency, a quality value and log lines about
 * failures. The service dials through the real dialer on top of a fake connector, so address
 * rejection is covered while no socket is opened. Connector, dialer, stopwatch and service share
 * one scheduler, and the virtual time it is advanced by is the latency that gets measured. Tests
 * queue the connector's answers, start a probe, advance time and then read result and log. The
 * service remembers the last kind of failure between probes, so the order of probes within a test
 * matters.
 */
#include "core/util/json.h"
#include "features/lan_discovery/data/fake_tcp_connector.h"
#include "features/lan_discovery/data/services/lan_dialer_impl.h"
#include "features/lan_discovery/data/services/network_quality_service_impl.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::ConnectAnswer;

constexpr quint16 kPeerPort = 8765;

class NetworkQualityServiceTest : public ::testing::Test {
protected:
    // Captures from verbose upwards because the rejected dial and the timeout line checked below
    // are logged at that level.
    test::LogCapture logs{std::make_shared<test::FakeWallClock>(), LogLevel::verbose};
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<test::FakeTcpConnector> connector = std::make_shared<test::FakeTcpConnector>(scheduler);
    // The real dialer, not a fake: the refusal of undialable addresses asserted below comes from
    // here, ahead of the connector.
    std::shared_ptr<LanDialerImpl> dialer = std::make_shared<LanDialerImpl>(connector, scheduler);
    NetworkQualityServiceImpl service{dialer, std::make_shared<test::SchedulerStopwatch>(scheduler), scheduler,
                                      scheduler->wallClock()};

    // Runs one probe to its end, moving virtual time by at most `budget`.
    std::optional<qint64> probeLatency(const QString& host, std::chrono::milliseconds budget = 2000ms) {
        // The default budget equals the 2 s connect timeout, so even a probe that nobody answers
        // has ended when time stops.
        test::Running<std::optional<qint64>> probe(service.measureLatency(host, kPeerPort));
        scheduler->advance(budget);
        EXPECT_TRUE(probe.finished());
        // A probe that is still running has no value to read. The expectation above has then
        // already failed the test, so this nullopt is not mistaken for an unreachable host.
        return probe.finished() ? probe.value() : std::nullopt;
    }

    // The message holds the kind but not the host, so this is a running total over all hosts
    // probed since the log was last cleared.
    int warnings(const QString& kind) {
        return static_cast<int>(logs.withMessage(QStringLiteral("Probe failure changed: ") + kind).size());
    }
};

// Undialable ranges never reach the platform: the probe ends before any time passes.
TEST_F(NetworkQualityServiceTest, AnUndialableAddressFailsAtOnceWithoutAConnectAttempt) {
    test::Running<double> probe(service.measureQuality(QStringLiteral("172.17.0.5"), kPeerPort));
    // Runs the work that is ready without moving the clock; the check that 0 ms have elapsed
    // relies on that.
    scheduler->flush();
    ASSERT_TRUE(probe.finished());
    EXPECT_EQ(probe.value(), 0.0);
    EXPECT_TRUE(connector->dialled.isEmpty());
    EXPECT_EQ(scheduler->elapsed(), 0ms);

    const auto rejected = logs.withMessage(QStringLiteral("LAN dial rejected — address is never a LAN peer"));
    ASSERT_EQ(rejected.size(), 1);
    EXPECT_EQ(rejected[0].level, LogLevel::verbose);
    EXPECT_EQ(rejected[0].tag, QStringLiteral("LanDial"));
    EXPECT_EQ(rejected[0].category, LogCategory::network);
    EXPECT_EQ(*rejected[0].data, (Json{{"purpose", "reachability"}, {"dst", "172.17.0.5:8765"}}));

    const auto changed = logs.withMessage(QStringLiteral("Probe failure changed: socket"));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0].level, LogLevel::warning);
    EXPECT_EQ(changed[0].tag, QStringLiteral("NetworkQuality"));
    // Both codes are null because the operating system was never asked; a refused connect fills
    // them, as the last test shows.
    EXPECT_EQ(*changed[0].data, (Json{{"address", "172.17.0.5:8765"}, {"errorCode", nullptr}, {"osError", nullptr}}));

    const auto socketLine = logs.withMessage(QStringLiteral("Socket exception measuring latency: 172.17.0.5:8765"));
    ASSERT_EQ(socketLine.size(), 1);
    EXPECT_EQ(*socketLine[0].data, (Json{{"message", "Address is not dialable on the LAN"},
                                         {"osError", nullptr},
                                         {"errorCode", nullptr},
                                         {"isVmSubnet", true}}));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Could not measure quality - unreachable: 172.17.0.5:8765")).size(), 1);

    // The same kind again: no second warning.
    EXPECT_EQ(probeLatency(QStringLiteral("172.17.0.5")), std::nullopt);
    EXPECT_EQ(warnings(QStringLiteral("socket")), 1);
}

// The pairs sit on both sides of each limit and show that a limit belongs to the worse band: 49 ms
// still gives 1.0 and 50 ms gives 0.75, 499 ms gives 0.25 and 500 ms gives 0.1. 1999 ms is the
// last value before the connect timeout.
TEST_F(NetworkQualityServiceTest, TheConnectTimeMapsOntoTheQualityBands) {
    const struct {
        qint64 latencyMs;
        double quality;
    } bands[] = {{0, 1.0},   {49, 1.0},   {50, 0.75},  {99, 0.75}, {100, 0.5},
                 {199, 0.5}, {200, 0.25}, {499, 0.25}, {500, 0.1}, {1999, 0.1}};
    for (const auto& band : bands) {
        SCOPED_TRACE(band.latencyMs);
        // The "Measured quality" text is the same for each band, so without clearing the count
        // would grow past one.
        logs.clear();
        connector->answers.push_back(ConnectAnswer::acceptAfter(band.latencyMs));
        test::Running<double> probe(service.measureQuality(QStringLiteral("192.168.1.20"), kPeerPort));
        // Advances by exactly the connect time, so a probe that waited for anything beyond the
        // connect would not be finished.
        scheduler->advance(std::chrono::milliseconds(band.latencyMs));
        ASSERT_TRUE(probe.finished());
        EXPECT_EQ(probe.value(), band.quality);
        const auto measured = logs.withMessage(QStringLiteral("Measured quality: 192.168.1.20:8765"));
        ASSERT_EQ(measured.size(), 1);
        EXPECT_EQ(*measured[0].data, (Json{{"latencyMs", band.latencyMs}, {"quality", band.quality}}));
    }
    // Every probe asked for a reachability connect of 2 s and closed what it got.
    EXPECT_EQ(connector->timeouts, QList<std::chrono::milliseconds>(std::size(bands), 2000ms));
    // One close per successful connect: a probe wants only the time, and a connection left open
    // would stay with the peer.
    EXPECT_EQ(*connector->closes, static_cast<int>(std::size(bands)));
    for (const auto& source : connector->sources) {
        EXPECT_EQ(source, std::nullopt);
    }
}

// The counterpart to the 1999 ms band: at that moment the probe is still open, and at 2000 ms it
// ends with quality 0.0 instead of 0.1.
TEST_F(NetworkQualityServiceTest, AnUnansweredConnectTimesOutAfterTwoSecondsOfVirtualTime) {
    connector->answers.push_back(ConnectAnswer::silence());
    test::Running<double> probe(service.measureQuality(QStringLiteral("192.168.1.20"), kPeerPort));
    scheduler->advance(1999ms);
    EXPECT_FALSE(probe.finished());
    scheduler->advance(1ms);
    ASSERT_TRUE(probe.finished());
    EXPECT_EQ(probe.value(), 0.0);

    const auto changed = logs.withMessage(QStringLiteral("Probe failure changed: timeout"));
    ASSERT_EQ(changed.size(), 1);
    // A timeout carries the limit in seconds and no error codes, unlike a socket failure.
    EXPECT_EQ(*changed[0].data, (Json{{"address", "192.168.1.20:8765"}, {"timeoutSeconds", 2}}));
    const auto timeoutLine = logs.withMessage(QStringLiteral("Timeout measuring latency: 192.168.1.20:8765"));
    ASSERT_EQ(timeoutLine.size(), 1);
    EXPECT_EQ(timeoutLine[0].level, LogLevel::verbose);
    EXPECT_EQ(*timeoutLine[0].data, (Json{{"timeoutSeconds", 2}, {"isVmSubnet", false}}));
}

// Only a change of failure kind is a warning; a success forgets the kind.
TEST_F(NetworkQualityServiceTest, FailureKindWarningsFollowChangesOfKindPerHost) {
    const QString host = QStringLiteral("192.168.1.20");
    // Two identical failures in a row must give a single warning in total.
    connector->answers = {ConnectAnswer::silence(), ConnectAnswer::silence()};
    EXPECT_EQ(probeLatency(host), std::nullopt);
    EXPECT_EQ(probeLatency(host), std::nullopt);
    EXPECT_EQ(warnings(QStringLiteral("timeout")), 1);

    connector->answers = {ConnectAnswer::refuse()};
    EXPECT_EQ(probeLatency(host), std::nullopt);
    EXPECT_EQ(warnings(QStringLiteral("socket")), 1);
    const auto refused = logs.withMessage(QStringLiteral("Probe failure changed: socket"));
    // The code stands twice, at the top level and inside `osError`, and both places are checked.
    EXPECT_EQ((*refused[0].data)["errorCode"], ECONNREFUSED);
    EXPECT_EQ((*refused[0].data)["osError"]["errorCode"], ECONNREFUSED);

    // After this success the same kind of refusal as before is news again, so the total for
    // "socket" rises from 1 to 2.
    connector->answers = {ConnectAnswer::acceptAfter(30)};
    EXPECT_EQ(probeLatency(host), 30);
    connector->answers = {ConnectAnswer::refuse()};
    EXPECT_EQ(probeLatency(host), std::nullopt);
    EXPECT_EQ(warnings(QStringLiteral("socket")), 2);

    // Another host keeps a kind of its own.
    connector->answers = {ConnectAnswer::refuse()};
    EXPECT_EQ(probeLatency(QStringLiteral("192.168.1.21")), std::nullopt);
    EXPECT_EQ(warnings(QStringLiteral("socket")), 3);
}

} // namespace
} // namespace tovrin
