/*
 * Checks LAN dialling at two levels. The first group runs the dialer over a fake connector in
 * virtual time, so a connect ends when the test flushes or advances the shared scheduler, and both
 * the returned value and the captured log are compared. The second group uses real loopback
 * sockets on the event loop, partly through the quality service built on the same dialer. There
 * the scheduler stands still unless a test advances it, which separates an answer from the
 * platform from a time-out.
 */
#include "core/error/socket_exception.h"
#include "core/error/timeout_exception.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/fake_tcp_connector.h"
#include "features/lan_discovery/data/network/qt_tcp_connector.h"
#include "features/lan_discovery/data/services/lan_dialer_impl.h"
#include "features/lan_discovery/data/services/network_quality_service_impl.h"
#include "features/lan_discovery/domain/network/lan_address_rules.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/identity_answering_server.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::ConnectAnswer;

class LanDialerTest : public ::testing::Test {
protected:
    // Verbose level is asked for because a repeated dial is logged at verbose and the tests need
    // to see that entry too.
    test::LogCapture logs{std::make_shared<test::FakeWallClock>(), LogLevel::verbose};
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<test::FakeTcpConnector> connector = std::make_shared<test::FakeTcpConnector>(scheduler);
    // Built from the two members above, so it has to stay declared after them. Connector and
    // dialer share one scheduler, which lets a single flush carry an answer through both.
    LanDialerImpl dialer{connector, scheduler};

    // Starts a connect, lets the fake connector answer without moving time, and expects a
    // connection. ASSERT_TRUE keeps value() from being read on an unfinished connect, but it
    // leaves just this helper: the calling test goes on.
    void dial(const QString& host, quint16 port) {
        test::Running<std::unique_ptr<TcpConnection>> connecting(
            dialer.connectSocket(host, port, QStringLiteral("reachability"), 2000ms));
        scheduler->flush();
        ASSERT_TRUE(connecting.finished());
        EXPECT_NE(connecting.value(), nullptr);
    }
    // The text of same() is the beginning of this one, so the filter has to compare whole
    // messages. The first test relies on it when it expects same() to be empty beside a changed
    // entry.
    QList<LogEntry> changed() { return logs.withMessage(QStringLiteral("LAN dial egress changed")); }
    QList<LogEntry> same() { return logs.withMessage(QStringLiteral("LAN dial egress")); }
};

TEST_F(LanDialerTest, AnEgressChangeIsNotedOncePerDestination) {
    dial(QStringLiteral("192.168.1.20"), 8765);
    ASSERT_EQ(changed().size(), 1);
    EXPECT_EQ(changed()[0].level, LogLevel::info);
    EXPECT_EQ(changed()[0].tag, QStringLiteral("LanDial"));
    EXPECT_EQ(*changed()[0].data, (Json{{"purpose", "reachability"},
                                        {"dst", "192.168.1.20:8765"},
                                        {"egress", "10.0.0.2:40000"},
                                        {"dialableEgress", true}}));
    EXPECT_TRUE(same().isEmpty());

    dial(QStringLiteral("192.168.1.20"), 8765);
    EXPECT_EQ(changed().size(), 1);
    // The repeat entry names the egress without its port and leaves out dialableEgress.
    ASSERT_EQ(same().size(), 1);
    EXPECT_EQ(same()[0].level, LogLevel::verbose);
    EXPECT_EQ(*same()[0].data,
              (Json{{"purpose", "reachability"}, {"dst", "192.168.1.20:8765"}, {"egress", "10.0.0.2"}}));

    // Another port is another destination; the same destination from another local address is a change.
    dial(QStringLiteral("192.168.1.20"), 8766);
    connector->answers = {ConnectAnswer::acceptFrom(QStringLiteral("169.254.3.4"), 40100)};
    dial(QStringLiteral("192.168.1.20"), 8765);
    // Four dials so far: first contact is a change, the second is a repeat, port 8766 is a change,
    // and the new local address is a change. That gives three changed entries and still one
    // repeat.
    ASSERT_EQ(changed().size(), 3);
    EXPECT_EQ((*changed()[1].data)["dst"], "192.168.1.20:8766");
    EXPECT_EQ((*changed()[2].data)["egress"], "169.254.3.4:40100");
    EXPECT_EQ((*changed()[2].data)["dialableEgress"], false);
    EXPECT_EQ(same().size(), 1);
}

TEST_F(LanDialerTest, ConnectErrorsReachTheCallerUnchangedAndNoteNoEgress) {
    // Answers are used up in order, one for each connect: the first is refused, the second never
    // hears anything.
    connector->answers = {ConnectAnswer::refuse(), ConnectAnswer::silence()};
    test::Running<std::unique_ptr<TcpConnection>> refused(
        dialer.connectSocket(QStringLiteral("192.168.1.20"), 8765, QStringLiteral("reachability"), 2000ms));
    scheduler->flush();
    ASSERT_TRUE(refused.finished());
    EXPECT_THROW(refused.value(), SocketException);

    test::Running<std::unique_ptr<TcpConnection>> silent(
        dialer.connectSocket(QStringLiteral("192.168.1.20"), 8765, QStringLiteral("reachability"), 2000ms));
    // Advancing by exactly the limit given to connectSocket is enough to end the silent connect.
    scheduler->advance(2000ms);
    ASSERT_TRUE(silent.finished());
    EXPECT_THROW(silent.value(), TimeoutException);
    EXPECT_TRUE(changed().isEmpty());
}

TEST_F(LanDialerTest, UndialableRangesAreRefusedWithTheDestination) {
    for (const char* host : {"172.17.0.5", "100.64.1.1"}) {
        SCOPED_TRACE(host);
        // Confirms that the sample really lies in a refused range, so a change to the address
        // rules shows up here and not as a puzzling dial result.
        ASSERT_TRUE(isUndialableRangeIpv4(QString::fromLatin1(host)));
        test::Running<std::unique_ptr<TcpConnection>> refused(
            dialer.connectSocket(QString::fromLatin1(host), 8765, QStringLiteral("reachability"), 2000ms));
        // There is no flush before this check: the refusal has to be ready without the scheduler
        // running at all.
        ASSERT_TRUE(refused.finished());
        try {
            refused.value();
            // Reached when value() does not throw. Without it a dial that wrongly succeeded would
            // pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const SocketException& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Address is not dialable on the LAN"));
            EXPECT_EQ(error.address(), QString::fromLatin1(host));
            EXPECT_EQ(error.port(), 8765);
        }
    }
    // The refusal happens before the connector is asked, for both hosts.
    EXPECT_TRUE(connector->dialled.isEmpty());
}

// The platform connector on loopback: a listener answers, a closed port refuses at once. The scheduler
// never moves, so only the platform's own answer can end either connect.
class PlatformDialTest : public ::testing::Test {
protected:
    test::LogCapture logs{std::make_shared<test::FakeWallClock>(), LogLevel::verbose};
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<LanDialer> dialer = createLanDialer(scheduler);
    // Shares the dialer above, so a measurement also leaves the dialer's own entries in the log.
    // It takes a steady clock separately from the fake scheduler, whose time stands still.
    NetworkQualityServiceImpl quality{dialer, std::make_shared<SteadyMonotonicClock>(), scheduler,
                                      scheduler->wallClock()};
    const QHostAddress loopback{QHostAddress::LocalHost};

    // Port 0 lets the system pick a free port. The number is read before the probe is destroyed,
    // and its destruction closes the listener, so a later connect is refused. EXPECT_TRUE is used
    // because ASSERT_TRUE cannot leave a function that returns a value.
    static quint16 unusedPort() {
        QTcpServer probe;
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        return probe.serverPort();
    }
};

TEST_F(PlatformDialTest, ALoopbackListenerIsMeasuredAndItsConnectionClosed) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(loopback, 0));
    const std::optional<qint64> latency =
        test::await(quality.measureLatency(QStringLiteral("127.0.0.1"), server.serverPort()));
    ASSERT_TRUE(latency.has_value());
    // Zero is allowed, as a loopback connect can take less than the smallest unit counted.
    EXPECT_GE(*latency, 0);
    // The connection was taken while the probe ran.
    ASSERT_TRUE(server.hasPendingConnections() || server.waitForNewConnection(5000));
    // The server remains the parent of this socket and deletes it, so the test must not.
    QTcpSocket* accepted = server.nextPendingConnection();
    // The probe hung up without sending anything.
    if (accepted->state() == QAbstractSocket::ConnectedState) {
        // Waited for just while connected, because Qt returns false for a socket that is already
        // unconnected.
        EXPECT_TRUE(accepted->waitForDisconnected(5000));
    }
    EXPECT_TRUE(accepted->readAll().isEmpty());

    const auto egress = logs.withMessage(QStringLiteral("LAN dial egress changed"));
    ASSERT_EQ(egress.size(), 1);
    EXPECT_EQ((*egress[0].data)["dialableEgress"], false);
    // The system picks the local port, so the address is compared and the port is left open.
    EXPECT_TRUE(QString::fromStdString((*egress[0].data)["egress"].get<std::string>()).startsWith(u"127.0.0.1:"));
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Probe failure changed: socket")).isEmpty());
}

TEST_F(PlatformDialTest, ARefusedLoopbackConnectFailsAtOnceAsASocketFailure) {
    const quint16 port = unusedPort();
    const std::optional<qint64> latency = test::await(quality.measureLatency(QStringLiteral("127.0.0.1"), port));
    EXPECT_EQ(latency, std::nullopt);
    const auto changed = logs.withMessage(QStringLiteral("Probe failure changed: socket"));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ((*changed[0].data)["errorCode"], ECONNREFUSED);
    // Virtual time has not moved, so the failure came from the refusal and not from a time-out.
    EXPECT_EQ(scheduler->elapsed(), 0ms);
    EXPECT_TRUE(logs.withMessage(QStringLiteral("LAN dial egress changed")).isEmpty());
}

TEST_F(PlatformDialTest, AWebSocketOpensToALoopbackServer) {
    QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(server.listen(loopback, 0));
    std::unique_ptr<QWebSocket> socket =
        test::await(dialer->connectWebSocket(wsUrlFor(QStringLiteral("127.0.0.1"), server.serverPort())));
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
    // Small frames (acknowledgements) leave at once rather than waiting on the peer's acknowledgement.
    auto* transport = socket->findChild<QAbstractSocket*>();
    // QWebSocket does not expose its TCP socket, so it is looked up among the QObject children.
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
    socket->close();
}

TEST_F(PlatformDialTest, AWebSocketToAClosedPortFailsAtOnce) {
    const QString url = wsUrlFor(QStringLiteral("127.0.0.1"), unusedPort());
    // Tried with an explicit limit and with the default one. Time stands still, so both must end
    // through the refusal.
    EXPECT_THROW(test::await(dialer->connectWebSocket(url, 2000ms)), SocketException);
    EXPECT_THROW(test::await(dialer->connectWebSocket(url)), SocketException);
}

// A listener that takes the connection and never answers the handshake: the time-out ends the wait.
TEST_F(PlatformDialTest, AWebSocketHandshakeLeftUnansweredTimesOutOnTheScheduler) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(loopback, 0));
    test::Running<std::unique_ptr<QWebSocket>> opening(
        dialer->connectWebSocket(wsUrlFor(QStringLiteral("127.0.0.1"), silent.serverPort()), 3000ms));
    ASSERT_TRUE(silent.waitForNewConnection(5000));
    // Lets the client side notice the accepted connection before time moves, so that the
    // unanswered handshake is what runs out.
    test::drainEventLoop();
    test::expectTimeoutAt(opening, *scheduler, 3000ms);
}

// A probe of a peer opens its WebSocket server and asks who answers: it counts only when the answer names
// the peer it was meant for.
TEST_F(PlatformDialTest, APeerProbeCountsOnlyWhenTheServerAnswersWithThePeersId) {
    test::IdentityAnsweringServer server(QStringLiteral("peer"));
    ASSERT_TRUE(server.listen(loopback, 0));
    const QString host = QStringLiteral("127.0.0.1");
    EXPECT_GT(test::await(quality.measurePeerQuality(host, server.port(), QStringLiteral("peer"))), 0.0);
    // The server still answers "peer", so the same reply that counted above is worth nothing when
    // "other" is expected.
    EXPECT_EQ(test::await(quality.measurePeerQuality(host, server.port(), QStringLiteral("other"))), 0.0);
    EXPECT_EQ(server.identifyRequests(), 2);
    const auto mismatch =
        logs.withMessage(QStringLiteral("Probe answer does not name the peer: 127.0.0.1:%1").arg(server.port()));
    // Both probes were asked and answered, but just the second one leaves a mismatch entry.
    ASSERT_EQ(mismatch.size(), 1);
    EXPECT_EQ((*mismatch[0].data)["answeredDeviceId"], "peer");
}

// Something that listens but never says who it is: no answer, once the answer's time is up.
TEST_F(PlatformDialTest, APeerProbeOfAServerThatSaysNothingIsNoAnswerAfterTwoSeconds) {
    // Without an id the server still counts the request but sends no answer.
    test::IdentityAnsweringServer server(std::nullopt);
    ASSERT_TRUE(server.listen(loopback, 0));
    test::Running<double> probe(
        quality.measurePeerQuality(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("peer")));
    // The request has to arrive before time moves, so that the wait for the answer is what gets
    // timed.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return server.identifyRequests() == 1; }, 5000ms));
    scheduler->advance(NetworkQualityServiceImpl::kIdentityAnswerTimeout - 1ms);
    test::drainEventLoop();
    EXPECT_FALSE(probe.finished());
    scheduler->advance(1ms);
    // The timer fires in virtual time, but the result still needs the real event loop to reach the
    // probe.
    ASSERT_TRUE(test::runEventLoopUntil([&] { return probe.finished(); }, 5000ms));
    EXPECT_EQ(probe.value(), 0.0);
}

// A bare TCP accept is no evidence of anyone: the WebSocket never opens and the probe times out.
TEST_F(PlatformDialTest, APeerProbeOfABareTcpListenerIsNoAnswer) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(loopback, 0));
    test::Running<double> probe(
        quality.measurePeerQuality(QStringLiteral("127.0.0.1"), silent.serverPort(), QStringLiteral("peer")));
    ASSERT_TRUE(silent.waitForNewConnection(5000));
    test::drainEventLoop();
    scheduler->advance(NetworkQualityServiceImpl::kProbeTimeout);
    ASSERT_TRUE(test::runEventLoopUntil([&] { return probe.finished(); }, 5000ms));
    EXPECT_EQ(probe.value(), 0.0);
    // The failure is logged as a time-out and not as a socket error, since the TCP connect itself
    // succeeded.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Probe failure changed: timeout")).size(), 1);
}

} // namespace
} // namespace tovrin
