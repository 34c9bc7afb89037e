/*
 * Runs the WebSocket server on loopback with real sockets, while its time-outs, keep-alives and
 * pauses follow a fake scheduler that moves only when a test advances it. The fixture builds the
 * server and collects its four event streams into vectors. A test then opens Qt clients or raw
 * peers, waits in the event loop for an effect, and checks counters, events, close frames and log
 * lines. Network traffic needs real waiting and timers need an advance, so many tests alternate
 * the two, and bytes must have arrived before the clock passes a limit.
 */
#include "core/domain/services/runtime/system_clock.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/lan_discovery/data/services/websocket_server_service_impl.h"
#include "features/lan_discovery/data/services/ws_test_peers.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/file_handle_exhaustion.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using test::wsWaitUntil;

// A second loopback address of its own for each host number: the per-address limits count by address.
QHostAddress loopback(int host) {
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(host));
}

const QByteArray kPingFrame = QByteArrayLiteral(R"({"type":"ping","timestamp":"2026-01-05T09:30:00Z"})");

// `length` counts UTF-16 characters, not bytes: a filler of three UTF-8 bytes gives a frame of
// nearly three times as many bytes. The filler must be a single character, or the division below
// may round down and leave the frame short. A length below that of head and tail together gives an
// empty fill and a frame longer than asked.
QByteArray wsFrameOfLength(qsizetype length, const char* filler = "a") {
    // {"type":"big","timestamp":"…","payload":{"d":"aaaa…"}} padded to exactly `length` characters.
    const QString head = QStringLiteral(R"({"type":"big","timestamp":"2026-01-05T09:30:00.000Z","payload":{"d":")");
    const QString tail = QStringLiteral(R"("}})");
    const QString fill = QString::fromUtf8(filler);
    QString text = head;
    text.reserve(length);
    // Head and tail take 69 and 3 characters, so a length of 700000 leaves 699928 for the filler.
    text += fill.repeated((length - head.size() - tail.size()) / fill.size());
    text += tail;
    return text.toUtf8();
}

class WebSocketServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(ports.first(), 0);
        // The ports are let go before a server exists, because the server has to bind them itself.
        ports.releaseAll();
        createServer(WebSocketServerConfig{}.parseBudgetBytes);
    }

    // Also called by tests that need smaller limits than the ones SetUp used. Call it before
    // startServer: it replaces the server without stopping the old one. The subscriptions to the
    // old server's streams are dropped first, then made anew for the new one; the collected events
    // are not cleared.
    void createServer(qint64 parseBudgetBytes, qint64 unreadLimitBytes = WebSocketServerConfig{}.unreadLimitBytes) {
        subscriptions.clear();
        server = std::make_shared<WebSocketServerServiceImpl>(
            std::make_shared<SystemClock>(scheduler->wallClock()), scheduler->wallClock(), scheduler,
            std::make_shared<test::WsSequenceIds>(),
            WebSocketServerConfig{QHostAddress(QHostAddress::LocalHost), ports.first(), ports.last(), parseBudgetBytes,
                                  unreadLimitBytes});
        subscriptions.push_back(
            server->incomingMessages().listen([this](const IncomingWsMessage& m) { incoming.push_back(m); }));
        subscriptions.push_back(
            server->clientConnected().listen([this](const QString& id) { connected.push_back(id); }));
        subscriptions.push_back(
            server->clientDisconnected().listen([this](const QString& id) { disconnected.push_back(id); }));
        subscriptions.push_back(
            server->onPortChanged().listen([this](const int& port) { portEvents.push_back(port); }));
    }

    // The server stops while its clients still exist, so they can answer the close. Draining the
    // loop and flushing deletions afterwards runs what both sides left queued while the vectors
    // the listeners write to are still there.
    void TearDown() override {
        test::await(server->stop());
        clients.clear();
        test::drainEventLoop();
        test::flushDeletes();
    }

    // Returns the port actually bound, which is a later one when the first is taken.
    int startServer() { return test::await(server->start(ports.first())); }

    // Needs a started server, since it reads the port from it. The reference stays valid as the
    // vector grows, because the elements are pointers, and ends with TearDown. Being connected is
    // the client's view: the server's own event may come later, so tests that need the id wait for
    // `connected` as well.
    QWebSocket& openClient(const QString& path = QStringLiteral("/")) {
        clients.push_back(std::make_unique<QWebSocket>());
        QWebSocket& client = *clients.back();
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(*server->port()).arg(path)));
        EXPECT_TRUE(wsWaitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
        return client;
    }

    // Returns the newest id reported. If an earlier client is already in `connected`, the wait
    // ends at once and may yield that older id, so a test that opens several clients in turn
    // clears the list first or waits for its size.
    QString onlyClientId() {
        EXPECT_TRUE(wsWaitUntil([this] { return !connected.empty(); }));
        return connected.empty() ? QString() : connected.back();
    }

    QList<LogEntry> logged(const QString& message) const { return logs.withMessage(message); }

    test::LogCapture logs;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    // Used as a consecutive range: when the first port is taken, the tests expect the server on
    // first() + 1.
    test::WsPortBlock ports{3};
    std::shared_ptr<WebSocketServerServiceImpl> server;
    std::vector<Subscription> subscriptions;
    std::vector<IncomingWsMessage> incoming;
    std::vector<QString> connected;
    std::vector<QString> disconnected;
    std::vector<int> portEvents;
    std::vector<std::unique_ptr<QWebSocket>> clients;
};

TEST_F(WebSocketServerTest, ATakenPortIsSkippedAndTheBoundOneReported) {
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, static_cast<quint16>(ports.first())));
    EXPECT_EQ(startServer(), ports.first() + 1);
    test::drainEventLoop();
    EXPECT_EQ(portEvents, std::vector<int>{ports.first() + 1});
    // The text after "busy:" is the system's error and varies, so only the start of the line is
    // matched.
    EXPECT_TRUE(logs.messages().filter(QStringLiteral("Port %1 busy: ").arg(ports.first())).size() == 1);

    // A second start returns the running port, says so, and emits nothing.
    EXPECT_EQ(test::await(server->start(ports.first())), ports.first() + 1);
    // Draining before the check gives a wrongly emitted second event the chance to show; without
    // it the count could be right merely because it was read too early.
    test::drainEventLoop();
    EXPECT_EQ(portEvents.size(), 1u);
    EXPECT_EQ(logged(QStringLiteral("WebSocket server already running on port %1 (requested %2) — returning existing")
                         .arg(ports.first() + 1)
                         .arg(ports.first()))
                  .size(),
              1);
}

TEST_F(WebSocketServerTest, ASecondStartOnTheFirstPortSaysNothing) {
    EXPECT_EQ(startServer(), ports.first());
    // The port asked for is the one in use, so there is nothing to point out. The line in the test
    // above appears because the requested and the running port differ.
    EXPECT_EQ(startServer(), ports.first());
    EXPECT_TRUE(logs.messages().filter(QStringLiteral("already running")).isEmpty());
}

TEST_F(WebSocketServerTest, NoFreePortFailsTheStartAndLeavesTheServerStopped) {
    std::vector<std::unique_ptr<QTcpServer>> squatters;
    // Taken on the same address the server binds, from first to last inclusive, so every candidate
    // fails.
    for (int port = ports.first(); port <= ports.last(); ++port) {
        squatters.push_back(std::make_unique<QTcpServer>());
        ASSERT_TRUE(squatters.back()->listen(QHostAddress::LocalHost, static_cast<quint16>(port)));
    }
    try {
        startServer();
        FAIL() << "start succeeded";
    } catch (const WebSocketServerException& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Could not find available port in range %1-%2").arg(ports.first()).arg(ports.last()));
    }
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(test::await(server->probeListening()), ListenerProbe::dead);
}

TEST_F(WebSocketServerTest, PingIsAnsweredWithABarePongAndOtherFramesArePassedOn) {
    startServer();
    // The path is arbitrary: the server takes the upgrade whatever path is asked for.
    QWebSocket& client = openClient(QStringLiteral("/whatever/path"));
    const QString id = onlyClientId();
    EXPECT_EQ(server->remoteAddressOf(id), QStringLiteral("127.0.0.1"));
    std::vector<QString> answers;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& text) { answers.push_back(text); });

    client.sendTextMessage(QStringLiteral(R"({"type":"ping","timestamp":"2026-01-05T09:30:00Z"})"));
    client.sendTextMessage(QStringLiteral(R"({"type":"pong","timestamp":"2026-01-05T09:30:00Z"})"));
    client.sendBinaryMessage(
        QByteArrayLiteral(R"({"type":"sync_request","timestamp":"2026-01-05T09:30:00Z","payload":{"a":1}})"));
    // Three frames go in. The ping is answered and not passed on; the pong and the binary frame
    // are passed on, which makes one answer and two incoming messages.
    ASSERT_TRUE(wsWaitUntil([&] { return answers.size() == 1 && incoming.size() == 2; }));

    const Json pong = parseJson(answers.front());
    // The timestamp is the server's own clock, not an echo of the one in the ping, and there is no
    // payload key at all.
    EXPECT_EQ(pong, (Json{{"type", "pong"}, {"timestamp", scheduler->wallClock()->now().toUtc().toIso8601String()}}));
    EXPECT_EQ(incoming[0].clientId, id);
    EXPECT_EQ(incoming[0].message.type(), QStringLiteral("pong"));
    EXPECT_EQ(incoming[1].message.type(), QStringLiteral("sync_request"));
    EXPECT_EQ(*incoming[1].message.payload(), (Json{{"a", 1}}));
}

TEST_F(WebSocketServerTest, FramesThatAreNoEnvelopeAreDroppedAndTheClientStays) {
    startServer();
    test::WsRawPeer peer;
    ASSERT_TRUE(peer.upgrade(QHostAddress::LocalHost, *server->port()));
    const QString id = onlyClientId();
    // One is not JSON, one has an array where the payload must be an object, and one lacks its
    // timestamp.
    const QByteArray bad[] = {
        QByteArrayLiteral("{not json"),
        QByteArrayLiteral(R"({"type":"x","timestamp":"2026-01-05T09:30:00Z","payload":[1]})"),
        QByteArrayLiteral(R"({"type":"x"})"),
    };
    for (const auto& frame : bad) {
        peer.writeText(frame);
    }
    // Nested deeper than any envelope: refused before anything walks it.
    peer.writeText(QByteArrayLiteral(R"({"type":"x","timestamp":"2026-01-05T09:30:00Z","payload":{"a":)") +
                   QByteArray(200, '[') + QByteArray(200, ']') + QByteArrayLiteral("}}"));
    // Malformed UTF-8 in a binary frame.
    const QByteArray malformed = QByteArrayLiteral("{\"type\":\"x\xC3\x28\",\"timestamp\":\"2026-01-05T09:30:00Z\"}");
    // Sent as binary (opcode 2), because Qt's receiver checks the UTF-8 of text frames itself and
    // would close the connection before the server saw the message. The byte 0xC3 opens a two-byte
    // sequence that 0x28 cannot continue.
    peer.writeFrame(0x2, malformed, static_cast<quint64>(malformed.size()));
    // A valid frame as a marker: one connection's frames are handled in order, so once this one
    // arrives the five before it have been dealt with, and their log lines can be counted.
    peer.writeText(QByteArrayLiteral(R"({"type":"after","timestamp":"2026-01-05T09:30:00Z"})"));
    ASSERT_TRUE(wsWaitUntil([&] { return incoming.size() == 1; }));
    EXPECT_EQ(incoming.front().message.type(), QStringLiteral("after"));
    EXPECT_EQ(logged(QStringLiteral("Failed to parse message")).size(), 5);
    EXPECT_TRUE(server->isClientConnected(id));
    EXPECT_FALSE(peer.isGone());
}

TEST_F(WebSocketServerTest, AFrameOfTheLimitIsParsedAndOneCharacterMoreDisconnects) {
    startServer();
    const struct {
        const char* name;
        qsizetype length;
        const char* filler;
        bool delivered;
    } cases[] = {
        {"exactly the limit", WebSocketServerServiceImpl::kMaxFrameLength, "a", true},
        // Three UTF-8 bytes per character: the transport cap must leave room for it.
        {"the limit in three-byte characters", WebSocketServerServiceImpl::kMaxFrameLength, "\xE2\x82\xAC", true},
        {"one character more", WebSocketServerServiceImpl::kMaxFrameLength + 1, "a", false},
    };
    for (const auto& c : cases) {
        // Each case starts with empty lists, so that the id, the message and the disconnect found
        // below belong to this case's client.
        incoming.clear();
        connected.clear();
        disconnected.clear();
        QWebSocket& client = openClient();
        const QString id = onlyClientId();
        // One frame: Qt cuts longer messages into frames at byte offsets, through multi-byte characters,
        // and its own receiver then refuses the pieces as invalid UTF-8 (1007).
        client.setOutgoingFrameSize(WebSocketServerServiceImpl::kTransportCapBytes);
        client.sendTextMessage(QString::fromUtf8(wsFrameOfLength(c.length, c.filler)));
        if (c.delivered) {
            ASSERT_TRUE(wsWaitUntil([&] { return incoming.size() == 1; }, 60s))
                << c.name << " " << logs.messages().join(QStringLiteral(" | ")).right(2000).toStdString() << " state "
                << client.state() << " " << client.closeCode();
            EXPECT_TRUE(server->isClientConnected(id)) << c.name;
            client.close();
            // Waits for the disconnect before the next case clears the lists; a late event would
            // otherwise be taken for the next client's.
            ASSERT_TRUE(wsWaitUntil([&] { return !disconnected.empty(); })) << c.name;
        } else {
            ASSERT_TRUE(wsWaitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 60s))
                << c.name;
            EXPECT_TRUE(incoming.empty()) << c.name;
            const auto lines = logged(QStringLiteral("WebSocket client disconnected"));
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_EQ(lines.back().data->value("reason", ""), "oversized-frame") << c.name;
            const auto drops = logged(QStringLiteral("Dropping oversized WebSocket frame"));
            ASSERT_EQ(drops.size(), 1);
            // The filler is a one-byte character in this case, so the size in bytes equals the
            // length in characters.
            EXPECT_EQ(drops.front().data->value("frame_bytes", 0), WebSocketServerServiceImpl::kMaxFrameLength + 1);
        }
    }
}

TEST_F(WebSocketServerTest, AHugeFrameIsRefusedFromItsHeaderWithoutBeingRead) {
    startServer();
    test::WsRawPeer peer;
    ASSERT_TRUE(peer.upgrade(QHostAddress::LocalHost, *server->port()));
    const QString id = onlyClientId();
    // Only the header of a 100 MB frame and a few bytes: a server that buffered the payload would wait.
    peer.writeFrame(0x2, QByteArrayLiteral("{\"type\""), 100'000'000);
    // A close frame with a code takes at least four bytes: two of header and two of code. The peer
    // may also have been cut off already, which ends the wait early.
    ASSERT_TRUE(wsWaitUntil([&] { return peer.isGone() || peer.readAll().size() >= 4; }));
    // The close frame (opcode 8) carries 1009, "message too big".
    const QByteArray& bytes = peer.readAll();
    ASSERT_GE(bytes.size(), 4);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]) & 0x0F, 0x8);
    // Frames from a server are unmasked, so the code follows the two header bytes directly, high
    // byte first: 0x03 and 0xF1 give 768 + 241 = 1009.
    EXPECT_EQ((static_cast<unsigned char>(bytes[2]) << 8) | static_cast<unsigned char>(bytes[3]), 1009);
    ASSERT_TRUE(wsWaitUntil([&] { return !server->isClientConnected(id); }));
    EXPECT_EQ(logged(QStringLiteral("WebSocket client disconnected")).back().data->value("reason", ""),
              "oversized-frame");
}

// With 32 clients that all talk, the 33rd is refused (from eight addresses: four is the most one
// address may hold).
TEST_F(WebSocketServerTest, The33rdClientIsRefusedWithPolicyViolation) {
    startServer();
    std::vector<std::unique_ptr<test::WsRawPeer>> peers;
    for (int i = 0; i < WebSocketServerServiceImpl::kMaxClients; ++i) {
        peers.push_back(std::make_unique<test::WsRawPeer>());
        ASSERT_TRUE(peers.back()->upgrade(QHostAddress::LocalHost, *server->port(), loopback(2 + i / 4))) << i;
        // A client that has sent a data frame no longer gives up its place to a newcomer. Without
        // this the 33rd would push out the oldest idle client instead of being refused.
        peers.back()->writeText(kPingFrame);
    }
    ASSERT_TRUE(wsWaitUntil([&] { return connected.size() == 32u; }));
    ASSERT_TRUE(wsWaitUntil([&] {
        return std::all_of(peers.begin(), peers.end(), [](const auto& peer) { return peer->readAll().size() > 0; });
    })); // every one was answered: every one has talked
    test::WsRawPeer extra;
    // The upgrade itself succeeds; the refusal follows as a close frame. The address is used by no
    // other peer, so only the total can be the cause.
    ASSERT_TRUE(extra.upgrade(QHostAddress::LocalHost, *server->port(), loopback(20)));
    ASSERT_TRUE(wsWaitUntil([&] { return extra.closeFrame().has_value(); }));
    EXPECT_EQ(extra.closeFrame()->code, QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_EQ(extra.closeFrame()->reason, QByteArrayLiteral("Server at capacity"));
    test::drainEventLoop();
    EXPECT_EQ(connected.size(), 32u);
    EXPECT_EQ(server->connectedClientsCount(), 32);
    const auto rejected = logged(QStringLiteral("Rejecting WebSocket client — server at capacity"));
    ASSERT_EQ(rejected.size(), 1);
    EXPECT_EQ(rejected.front().data, (Json{{"peerCount", 32}, {"maxClients", 32}}));
    // Loopback is no evidence of another machine.
    EXPECT_FALSE(server->lastInboundAt());
}

// When every place is taken, the oldest client that never sent a data frame makes room for a new one;
// the ones that talk keep theirs.
TEST_F(WebSocketServerTest, WhenFullTheOldestIdleClientMakesRoom) {
    startServer();
    std::vector<std::unique_ptr<test::WsRawPeer>> peers;
    for (int i = 0; i < WebSocketServerServiceImpl::kMaxClients; ++i) {
        peers.push_back(std::make_unique<test::WsRawPeer>());
        ASSERT_TRUE(peers.back()->upgrade(QHostAddress::LocalHost, *server->port(), loopback(2 + i / 4))) << i;
        // The first two talk; the others only hold their place.
        if (i < 2) {
            peers.back()->writeText(kPingFrame);
            // Waiting for the answer makes sure the server has counted this client as talking
            // before the places run out.
            ASSERT_TRUE(wsWaitUntil([&] { return peers.back()->readAll().size() > 0; }));
        }
    }
    ASSERT_TRUE(wsWaitUntil([&] { return connected.size() == 32u; }));
    // Ids are listed in the order the clients connected. The first two have talked, so index 2 is
    // the oldest that has not.
    const QString oldestIdle = connected[2];

    test::WsRawPeer newcomer;
    ASSERT_TRUE(newcomer.upgrade(QHostAddress::LocalHost, *server->port(), loopback(20)));
    // `connected` collects events and does not shrink when a client leaves: it reaches 33, while
    // the server's own count stays at 32.
    ASSERT_TRUE(wsWaitUntil([&] { return connected.size() == 33u; }));
    ASSERT_TRUE(wsWaitUntil([&] { return peers[2]->closeFrame().has_value(); }));
    EXPECT_EQ(peers[2]->closeFrame()->code, QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_FALSE(server->isClientConnected(oldestIdle));
    EXPECT_TRUE(server->isClientConnected(connected[0]));
    EXPECT_TRUE(server->isClientConnected(connected[1]));
    EXPECT_TRUE(server->isClientConnected(connected.back()));
    EXPECT_EQ(server->connectedClientsCount(), 32);
    EXPECT_FALSE(newcomer.closeFrame().has_value());
    const auto room = logged(QStringLiteral("Closing the oldest idle WebSocket client to make room"));
    ASSERT_EQ(room.size(), 1);
    EXPECT_EQ(room.front().data->value("peerId", ""), oldestIdle.toStdString());
    EXPECT_TRUE(logged(QStringLiteral("Rejecting WebSocket client — server at capacity")).isEmpty());
}

TEST_F(WebSocketServerTest, OneAddressHoldsAtMostFourClients) {
    startServer();
    std::vector<std::unique_ptr<test::WsRawPeer>> peers;
    for (int i = 0; i < 5; ++i) {
        peers.push_back(std::make_unique<test::WsRawPeer>());
        // The fifth upgrade succeeds as well and is closed afterwards, so the limit shows in the
        // close frame and not in the handshake.
        ASSERT_TRUE(peers.back()->upgrade(QHostAddress::LocalHost, *server->port(), loopback(2)));
    }
    ASSERT_TRUE(wsWaitUntil([&] { return peers.back()->closeFrame().has_value(); }));
    EXPECT_EQ(peers.back()->closeFrame()->code, QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_EQ(peers.back()->closeFrame()->reason, QByteArrayLiteral("Too many connections from this address"));
    test::WsRawPeer other;
    ASSERT_TRUE(other.upgrade(QHostAddress::LocalHost, *server->port(), loopback(3)));
    // Four from the first address and one from the second: the refused fifth was not reported as
    // connected.
    ASSERT_TRUE(wsWaitUntil([&] { return connected.size() == 5u; }));
    test::drainEventLoop();
    EXPECT_EQ(server->connectedClientsCount(), 5);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(peers[static_cast<std::size_t>(i)]->closeFrame().has_value()) << i;
    }
    const auto summary = logged(QStringLiteral("Connections closed over the server's limits"));
    ASSERT_EQ(summary.size(), 1);
    EXPECT_EQ(summary.front().data->value("clientsPerAddress", 0), 1);
    EXPECT_EQ(summary.front().data->value("lastRemoteAddress", ""), "127.0.0.2");
}

// Connections that have not upgraded yet: eight per address and 64 in all; more are closed at once.
TEST_F(WebSocketServerTest, ConnectionsWaitingForTheirUpgradeAreBoundedPerAddressAndInTotal) {
    startServer();
    std::vector<std::unique_ptr<QTcpSocket>> waiting;
    const auto connectFrom = [&](int host) -> QTcpSocket& {
        waiting.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket& socket = *waiting.back();
        // Bound before connecting, so the server sees the chosen address; port 0 lets the system
        // pick a free one. The socket then sends nothing, which keeps its upgrade pending.
        EXPECT_TRUE(socket.bind(loopback(host), 0));
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(*server->port()));
        return socket;
    };
    for (int i = 0; i < WebSocketServerServiceImpl::kMaxPendingPerAddress; ++i) {
        connectFrom(2);
    }
    // All eight must be counted before the ninth connects, or it might be accepted in place of one
    // still on its way.
    ASSERT_TRUE(wsWaitUntil([&] { return server->pendingUpgradesCount() == 8; }));
    QTcpSocket& ninth = connectFrom(2);
    ASSERT_TRUE(wsWaitUntil([&] { return ninth.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(server->pendingUpgradesCount(), 8);

    // Seven more addresses with eight connections each add 56 to the 8 already waiting, which
    // makes exactly 64.
    for (int host = 3; host < 10; ++host) {
        for (int i = 0; i < WebSocketServerServiceImpl::kMaxPendingPerAddress; ++i) {
            connectFrom(host);
        }
    }
    ASSERT_TRUE(wsWaitUntil([&] { return server->pendingUpgradesCount() == 64; }));
    // This address has nothing waiting yet, so only the total can turn it away.
    QTcpSocket& beyond = connectFrom(10);
    ASSERT_TRUE(wsWaitUntil([&] { return beyond.state() == QAbstractSocket::UnconnectedState; }));
    test::drainEventLoop();
    EXPECT_EQ(server->pendingUpgradesCount(), 64);
    const auto summaries = logged(QStringLiteral("Connections closed over the server's limits"));
    ASSERT_EQ(summaries.size(), 1); // the first at once, the rest summed for a minute
    // The summary was written when the ninth was closed and covers that one alone; the connection
    // beyond 64 is held for a later summary.
    EXPECT_EQ(summaries.front().data->value("waitingPerAddress", 0), 1);

    // Held without upgrading, they go after the upgrade time-out, and a peer gets in again.
    scheduler->advance(WebSocketServerServiceImpl::kUpgradeTimeout);
    ASSERT_TRUE(wsWaitUntil([&] { return server->pendingUpgradesCount() == 0; }));
    test::WsRawPeer peer;
    // Comes from the address refused before, which shows that the expired connections gave their
    // places back.
    EXPECT_TRUE(peer.upgrade(QHostAddress::LocalHost, *server->port(), loopback(10)));
}

TEST_F(WebSocketServerTest, AnUpgradeFromAWebPageIsRefusedWith403) {
    startServer();
    test::WsRawPeer page;
    // Browsers send an Origin header with a WebSocket handshake and other clients need not, so its
    // presence marks a web page. The refusal is a plain HTTP answer, and upgrade reports failure
    // because no 101 arrives.
    EXPECT_FALSE(page.upgrade(QHostAddress::LocalHost, *server->port(), QHostAddress(),
                              QByteArrayLiteral("Origin: http://x\r\n")));
    EXPECT_TRUE(page.status.startsWith("HTTP/1.1 403")) << page.status.toStdString();
    test::drainEventLoop();
    EXPECT_TRUE(connected.empty());
    const auto refused = logged(QStringLiteral("WebSocket upgrade refused — the request came from a web page"));
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.front().data, (Json{{"origin", "http://x"}}));

    test::WsRawPeer peer; // the same request without Origin
    EXPECT_TRUE(peer.upgrade(QHostAddress::LocalHost, *server->port()));
    EXPECT_TRUE(peer.status.startsWith("HTTP/1.1 101"));
}

// Frames still being read hold at most the budget in all: a frame that finds no room waits, is read
// once another one is done, and after five seconds without room its client is closed with 1013.
TEST_F(WebSocketServerTest, FramesBeingReadHoldAtMostTheBudgetInAll) {
    EXPECT_EQ(WebSocketServerConfig{}.parseBudgetBytes, 64 * 1024 * 1024); // in production; smaller here
    // One frame of 700000 bytes fits into these 1048576, but two do not, so a second sender has to
    // wait for the first.
    constexpr qint64 kBudget = 1024 * 1024;
    createServer(kBudget);
    startServer();
    test::WsRawPeer a;
    test::WsRawPeer b;
    test::WsRawPeer c;
    ASSERT_TRUE(a.upgrade(QHostAddress::LocalHost, *server->port(), loopback(2)));
    ASSERT_TRUE(b.upgrade(QHostAddress::LocalHost, *server->port(), loopback(3)));
    ASSERT_TRUE(c.upgrade(QHostAddress::LocalHost, *server->port(), loopback(4)));
    ASSERT_TRUE(wsWaitUntil([&] { return connected.size() == 3u; }));
    const QByteArray frame = wsFrameOfLength(700000);
    // Leaves 50000 bytes of each frame unsent. A frame begun this way stays incomplete and keeps
    // its room until writeMore delivers the rest.
    constexpr qsizetype kPart = 650000;
    // Waits while checking that the budget holds all along.
    const auto waitWithinBudget = [&](const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        // The bounds are checked at each poll, so a brief excess in the middle of a wait counts as
        // well, not just the state at its end.
        return wsWaitUntil(
            [&] {
                EXPECT_LE(server->bytesHeldForParsing(), kBudget);
                EXPECT_LE(server->parseBytesGranted(), kBudget);
                return done();
            },
            limit);
    };
    const auto waits = [&] { return logged(QStringLiteral("WebSocket frame waits for room to be read")).size(); };

    // The header announces the full 700000 bytes although only the first part follows, which lets
    // the server reserve room for the whole frame.
    a.writeFrame(0x1, frame.left(kPart), static_cast<quint64>(frame.size()));
    ASSERT_TRUE(waitWithinBudget([&] { return server->bytesHeldForParsing() >= kPart; }))
        << server->bytesHeldForParsing() << " held, " << server->parseBytesGranted() << " granted "
        << a.socket.bytesToWrite() << " to write "
        << logs.messages().join(QStringLiteral(" | ")).right(1500).toStdString();
    b.writeFrame(0x1, frame.left(kPart), static_cast<quint64>(frame.size()));
    // The count of wait lines runs through the whole test: B's wait makes it 1, and C's makes it 2
    // further down.
    ASSERT_TRUE(waitWithinBudget([&] { return waits() == 1; }));
    // A's frame is whole: its room goes to B, whose frame is read then.
    a.writeMore(frame.mid(kPart), kPart);
    ASSERT_TRUE(waitWithinBudget([&] { return incoming.size() == 1; }));
    b.writeMore(frame.mid(kPart), kPart);
    ASSERT_TRUE(waitWithinBudget([&] { return incoming.size() == 2; }));
    EXPECT_FALSE(b.closeFrame().has_value());

    // C finds no room while A holds it, and gives up after five seconds.
    a.writeFrame(0x1, frame.left(kPart), static_cast<quint64>(frame.size()));
    ASSERT_TRUE(waitWithinBudget([&] { return server->bytesHeldForParsing() >= kPart; }));
    c.writeFrame(0x1, frame.left(kPart), static_cast<quint64>(frame.size()));
    ASSERT_TRUE(waitWithinBudget([&] { return waits() == 2; }));
    // Stops 1 ms short of the limit. The wait after it never succeeds on purpose: it spends 200 ms
    // of real time so that a close frame sent too early would arrive and be noticed. Its result is
    // therefore ignored.
    scheduler->advance(WebSocketServerServiceImpl::kParseRoomWait - 1ms);
    waitWithinBudget([] { return false; }, 200ms);
    EXPECT_FALSE(c.closeFrame().has_value());
    scheduler->advance(1ms);
    ASSERT_TRUE(waitWithinBudget([&] { return c.closeFrame().has_value(); }));
    EXPECT_EQ(c.closeFrame()->code, 1013);
    EXPECT_EQ(logged(QStringLiteral("WebSocket client disconnected")).back().data->value("reason", ""), "parse-limit");
    // A's frame, open all through C's wait, still completes: giving up on C leaves the holder of
    // the room untouched.
    a.writeMore(frame.mid(kPart), kPart);
    ASSERT_TRUE(waitWithinBudget([&] { return incoming.size() == 3; }));
    EXPECT_EQ(incoming.back().message.type(), QStringLiteral("big"));
}

// A client that keeps asking (application pings answered by us, protocol pings answered by Qt) and never
// reads is closed (1008) once more than the limit waits to be written to it; what waits never grows far
// beyond the limit meanwhile, and none of it is kept once the client is closed.
TEST_F(WebSocketServerTest, AClientThatLeavesItsAnswersUnreadIsClosed) {
    constexpr qint64 kLimit = 64 * 1024;
    // One read of a client's frames (its parse grant) may be answered before the limit is looked at again.
    constexpr qint64 kMostWaiting = kLimit + WebSocketServerServiceImpl::kBaseParseGrant;
    const struct {
        const char* name;
        int opcode;
        QByteArray payload;
    } cases[] = {
        {"application pings", 0x1, kPingFrame},
        {"protocol pings", 0x9, QByteArray(125, 'p')},
    };
    createServer(WebSocketServerConfig{}.parseBudgetBytes, kLimit);
    startServer();
    int host = 2;
    for (const auto& c : cases) {
        test::WsRawPeer peer;
        const std::size_t before = connected.size();
        // A small receive window: the kernel's buffers fill after a few answers, and ours after them.
        ASSERT_TRUE(peer.socket.bind(loopback(host), 0)) << c.name;
        // Set after the bind and before the connection, so that the small window applies from the
        // start of it.
        peer.socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        ASSERT_TRUE(peer.upgrade(QHostAddress::LocalHost, *server->port())) << c.name;
        ASSERT_TRUE(wsWaitUntil([&] { return connected.size() == before + 1; })) << c.name;
        const QString id = connected.back();
        // It stops reading: the kernel's buffers fill, then ours.
        peer.socket.setReadBufferSize(1);
        QElapsedTimer elapsed;
        elapsed.start();
        qint64 mostWaiting = 0;
        // Pings go out in batches of 200 until the server drops the client. The 20 seconds are
        // real time and only keep a server that never closes it from hanging the test.
        while (server->isClientConnected(id) && elapsed.elapsed() < 20000) {
            for (int i = 0; i < 200; ++i) {
                peer.writeFrame(c.opcode, c.payload, static_cast<quint64>(c.payload.size()));
            }
            wsWaitUntil(
                [&] {
                    // Sampled at each poll, because the amount falls to zero once the client is
                    // closed and a single reading at the end would miss the peak.
                    mostWaiting = std::max(mostWaiting, server->bytesWaitingToBeWritten());
                    // The peer's own unsent bytes must drain before the next batch, or the pings
                    // would pile up on this side. The wait also ends when the client is closed, as
                    // its bytes may then never leave.
                    return peer.socket.bytesToWrite() == 0 || !server->isClientConnected(id);
                },
                1s);
        }
        ASSERT_FALSE(server->isClientConnected(id)) << c.name << ": still open after " << elapsed.elapsed() << " ms, "
                                                    << server->bytesWaitingToBeWritten() << " bytes waiting";
        EXPECT_LE(mostWaiting, kMostWaiting) << c.name;
        const auto closes = logged(QStringLiteral("Closing a WebSocket client that leaves what it is sent unread"));
        ASSERT_EQ(closes.size(), 1) << c.name;
        EXPECT_EQ(closes.front().data->value("peerId", ""), id.toStdString()) << c.name;
        EXPECT_EQ(closes.front().data->value("remoteAddress", ""), loopback(host).toString().toStdString()) << c.name;
        EXPECT_EQ(closes.front().data->value("limitBytes", 0), kLimit) << c.name;
        EXPECT_GT(closes.front().data->value("waitingBytes", 0), kLimit) << c.name;
        EXPECT_EQ(closes.front().data->value("closeCode", 0), 1008) << c.name;
        EXPECT_EQ(logged(QStringLiteral("WebSocket client disconnected")).back().data->value("reason", ""),
                  "left-unread")
            << c.name;
        // Nothing it was sent waits for it any longer: closing drops it, and the close frame behind it too.
        ASSERT_TRUE(wsWaitUntil([&] { return peer.isGone(); })) << c.name;
        EXPECT_EQ(server->bytesWaitingToBeWritten(), 0) << c.name;
        // Each case counts its log lines from zero; the next one would otherwise find two closing
        // lines where it expects one.
        logs.clear();
        ++host;
    }
}

// The limit bounds what waits, not what is sent: a client that reads gets every answer and frames larger
// than the limit, and the limit in production leaves room for two frames of the largest size.
TEST_F(WebSocketServerTest, AClientThatReadsGetsAnswersAndFramesLargerThanTheLimit) {
    EXPECT_GE(WebSocketServerConfig{}.unreadLimitBytes, 2 * static_cast<qint64>(kWsTransportCapBytes));
    constexpr qint64 kLimit = 64 * 1024;
    createServer(WebSocketServerConfig{}.parseBudgetBytes, kLimit);
    startServer();
    QWebSocket& client = openClient();
    const QString id = onlyClientId();
    std::vector<QString> got;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& text) { got.push_back(text); });
    // An answer is about 50 bytes, so 2000 of them come to some 100000, more than the 65536 that
    // may wait at once. They pass because the client reads them as they come.
    constexpr int kPings = 2000;
    for (int i = 0; i < kPings; ++i) {
        client.sendTextMessage(QString::fromUtf8(kPingFrame));
    }
    ASSERT_TRUE(wsWaitUntil([&] { return got.size() == static_cast<std::size_t>(kPings); }, 60s)) << got.size();
    // 262144 characters of filler, four times the limit, in a single frame.
    const QString big = QStringLiteral(R"({"raw":"%1"})").arg(QString(4 * kLimit, QLatin1Char('x')));
    for (int i = 0; i < 2; ++i) {
        test::await(server->sendRawJsonToClient(id, big));
        // Waits for each large frame to arrive before sending the next, so the two are never
        // queued together.
        ASSERT_TRUE(wsWaitUntil([&] { return got.size() == static_cast<std::size_t>(kPings + i + 1); })) << i;
        EXPECT_EQ(got.back(), big) << i;
    }
    EXPECT_TRUE(server->isClientConnected(id));
    EXPECT_TRUE(logged(QStringLiteral("Closing a WebSocket client that leaves what it is sent unread")).isEmpty());
}

// Out of file handles, accepting pauses and says why, the self-probe says it could not run (not that
// the listener is dead), and a start names the shortage instead of eleven busy ports. With the handles
// back, a probe left unanswered while accepting still pauses is no evidence either; then the peers
// that waited meanwhile are taken.
TEST_F(WebSocketServerTest, RunningOutOfFileHandlesIsReportedAsSuchAndAcceptingResumes) {
    startServer();
    // Connected by the kernel, not yet taken by the server: until its accept queue is full.
    std::vector<std::unique_ptr<QTcpSocket>> queued;
    bool queueFull = false;
    while (!queueFull && queued.size() < 200) {
        queued.push_back(std::make_unique<QTcpSocket>());
        queued.back()->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(*server->port()));
        // waitForConnected does not run the event loop, so the server, living in the same thread,
        // cannot accept anything meanwhile. The kernel completes connections until its queue is
        // full, and the next attempt times out after 500 ms. The bound of 200 ends the loop if
        // that never happens.
        queueFull = !queued.back()->waitForConnected(500);
    }
    ASSERT_TRUE(queueFull);
    // The last attempt did not get through; without the abort it could still connect later and
    // join the queue.
    queued.back()->abort();
    // Built while handles are still available, so that within the shortage only its start is put
    // to the test.
    auto second = std::make_shared<WebSocketServerServiceImpl>(
        std::make_shared<SystemClock>(scheduler->wallClock()), scheduler->wallClock(), scheduler,
        std::make_shared<test::WsSequenceIds>(),
        WebSocketServerConfig{QHostAddress(QHostAddress::LocalHost), ports.first(), ports.last()});
    {
        // The shortage lasts as long as this object, and the enclosing block ends it before the
        // second half of the test.
        test::FileHandleExhaustion exhaustion;
        ASSERT_TRUE(exhaustion.active());
        ASSERT_TRUE(wsWaitUntil([&] {
            return !logs.messages()
                        .filter(QStringLiteral("Accepting a connection failed — too many open files"))
                        .isEmpty();
        }));
        EXPECT_EQ(server->pendingUpgradesCount(), 0);
        // The probe needs a socket of its own and cannot get one, which says nothing about the
        // listener.
        EXPECT_EQ(test::await(server->probeListening()), ListenerProbe::outOfResources);
        try {
            test::await(second->start(ports.first()));
            ADD_FAILURE() << "a start without file handles succeeded";
        } catch (const WebSocketServerException& error) {
            EXPECT_TRUE(
                error.message().startsWith(QStringLiteral("The WebSocket server cannot listen: too many open files")))
                << error.message().toStdString();
        }
    }
    // Handles are back, but the pause in accepting runs on fake time and has not ended. The probe
    // starts now, gets 200 ms of real time to connect, and then runs into its time-out with the
    // advance.
    auto probing = server->probeListening();
    wsWaitUntil([] { return false; }, 200ms);
    scheduler->advance(WebSocketServerServiceImpl::kProbeTimeout);
    EXPECT_EQ(test::await(std::move(probing)), ListenerProbe::outOfResources);
    // Accepting resumed after its pause, within that advance: the queue is taken, within the bounds.
    ASSERT_TRUE(wsWaitUntil([&] { return server->pendingUpgradesCount() == 8; }));
    EXPECT_EQ(logs.messages().filter(QStringLiteral("Accepting a connection failed")).size(), 1);
    EXPECT_TRUE(logged(QStringLiteral("Server error")).isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("WS listener self-probe failed — listener is dead")).isEmpty());
    EXPECT_EQ(
        logs.messages().filter(QStringLiteral("WS listener self-probe could not run — too many open files")).size(), 1);
    EXPECT_EQ(logs.messages().filter(QStringLiteral("WS listener self-probe unanswered")).size(), 1);
    EXPECT_EQ(test::await(server->probeListening()), ListenerProbe::listening);
}

TEST_F(WebSocketServerTest, OneShotClientsAreSummedNotLoggedOneByOne) {
    startServer();
    const auto oneShot = [this] {
        // Taken before the client opens, so that each call waits for its own disconnect however
        // many came earlier.
        const auto before = disconnected.size();
        QWebSocket& client = openClient();
        client.sendTextMessage(
            QStringLiteral(R"({"type":"changelog_counts_update","timestamp":"2026-01-05T09:30:00Z"})"));
        client.close();
        ASSERT_TRUE(wsWaitUntil([&] { return disconnected.size() == before + 1; }));
    };
    oneShot();
    auto summaries = logged(QStringLiteral("WebSocket one-shot pushes"));
    ASSERT_EQ(summaries.size(), 1);
    // Fake time stands still between opening and closing, hence a lifetime of 0 ms; with no client
    // left open there is no oldest one either, and the field is null.
    EXPECT_EQ(summaries.front().data,
              (Json{{"connections", 1}, {"avgLifetimeMs", 0}, {"openNow", 0}, {"oldestOpenSec", nullptr}}));
    oneShot(); // within 60 s of the summary: only counted
    EXPECT_EQ(logged(QStringLiteral("WebSocket one-shot pushes")).size(), 1);
    scheduler->advance(60s);
    oneShot();
    summaries = logged(QStringLiteral("WebSocket one-shot pushes"));
    ASSERT_EQ(summaries.size(), 2);
    // The connection that was only counted and the one that set off this summary: 1 + 1 = 2.
    EXPECT_EQ(summaries.back().data->value("connections", 0), 2);
    EXPECT_TRUE(logged(QStringLiteral("WebSocket client disconnected")).isEmpty());
}

TEST_F(WebSocketServerTest, ALongerLivedClientGetsItsOwnLineAndAPendingSummaryFirst) {
    startServer();
    QWebSocket& lasting = openClient();
    onlyClientId();
    // Passes while only the first client is open, so it ends with a lifetime of 3000 ms and the
    // second with 0.
    scheduler->advance(3s);
    QWebSocket& quick = openClient();
    quick.close();
    ASSERT_TRUE(wsWaitUntil([&] { return disconnected.size() == 1; }));
    lasting.close();
    ASSERT_TRUE(wsWaitUntil([&] { return disconnected.size() == 2; }));
    const auto lines = logged(QStringLiteral("WebSocket client disconnected"));
    // The short-lived client gets no line of its own; the single one belongs to the client that
    // stayed.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.front().data->value("reason", ""), "remote-close");
    EXPECT_EQ(lines.front().data->value("lifetimeMs", 0), 3000);
    EXPECT_EQ(lines.front().data->value("remoteAddress", ""), "127.0.0.1");
}

TEST_F(WebSocketServerTest, AClientSilentToTheKeepAliveIsDroppedWithin40Seconds) {
    startServer();
    test::WsRawPeer silent;
    ASSERT_TRUE(silent.upgrade(QHostAddress::LocalHost, *server->port()));
    QWebSocket& lively = openClient(); // Qt answers pings by itself
    ASSERT_TRUE(wsWaitUntil([&] { return connected.size() == 2u; }));
    const QString silentId = connected.front();

    scheduler->advance(20s);
    ASSERT_TRUE(wsWaitUntil([&] { return silent.readAll().size() >= 2; })); // the protocol ping arrived
    // The low four bits of the first byte are the opcode, and 9 is a protocol ping. The raw peer
    // reads it but sends no pong.
    EXPECT_EQ(static_cast<unsigned char>(silent.readAll()[0]) & 0x0F, 0x9);
    test::drainEventLoop();
    EXPECT_TRUE(server->isClientConnected(silentId));
    // Give the lively client's pong time to arrive before the next tick.
    wsWaitUntil([] { return false; }, 200ms);
    // The second tick finds the ping of the first still unanswered and drops that client, 40
    // seconds after the start. The other one has answered in the real time granted above and
    // stays.
    scheduler->advance(20s);
    ASSERT_TRUE(wsWaitUntil([&] { return silent.isGone(); }));
    EXPECT_FALSE(server->isClientConnected(silentId));
    EXPECT_EQ(lively.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server->connectedClientsCount(), 1);
}

TEST_F(WebSocketServerTest, AnUnansweredCloseHoldsStopForTwoSecondsAtMost) {
    startServer();
    test::WsRawPeer stuck;
    ASSERT_TRUE(stuck.upgrade(QHostAddress::LocalHost, *server->port()));
    const QString id = onlyClientId();
    // A peer that stops reading: once the buffers are full, not even the close frame gets out.
    stuck.socket.setReadBufferSize(1);
    const QString chunk = QString(4 * 1024 * 1024, QLatin1Char('x'));
    for (int i = 0; i < 8; ++i) {
        // Eight chunks of 4 MiB make 32 MiB, meant to be more than the socket buffers on both
        // sides can take.
        test::await(server->sendRawJsonToClient(id, chunk));
    }
    wsWaitUntil([] { return false; }, 300ms);
    bool stopped = false;
    // Detached, so that the test can go on advancing the clock while stop is waiting. The lambda
    // takes its pointers as parameters and captures nothing: the closure is gone after this
    // statement, and a resumed coroutine would find its captures destroyed, while parameters live
    // in its frame.
    detach([](WebSocketServerServiceImpl* target, bool* done) -> QCoro::Task<void> {
        auto stopping = target->stop();
        co_await std::move(stopping);
        *done = true;
    }(server.get(), &stopped));
    wsWaitUntil([] { return false; }, 300ms);
    EXPECT_FALSE(stopped);
    scheduler->advance(1999ms);
    // Real time for a stop that ended too early to show itself. Only the last millisecond, 1999 +
    // 1, may complete it.
    wsWaitUntil([] { return false; }, 100ms);
    EXPECT_FALSE(stopped);
    scheduler->advance(1ms);
    ASSERT_TRUE(wsWaitUntil([&] { return stopped; }));
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(logged(QStringLiteral("WebSocket close not answered — aborting")).size(), 1);
}

TEST_F(WebSocketServerTest, AConnectionThatNeverUpgradesIsDropped) {
    startServer();
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(*server->port()));
    ASSERT_TRUE(wsWaitUntil([&] { return idle.state() == QAbstractSocket::ConnectedState; }));
    // The blank line that ends an HTTP header is missing, so the server goes on waiting for more
    // of the request.
    idle.write("GET / HTTP/1.1\r\nHost: x\r\n"); // and never the rest
    wsWaitUntil([] { return false; }, 200ms);
    scheduler->advance(WebSocketServerServiceImpl::kUpgradeTimeout);
    ASSERT_TRUE(wsWaitUntil([&] { return idle.state() == QAbstractSocket::UnconnectedState; }));
    const auto failures = logged(QStringLiteral("WebSocket upgrade failed"));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.front().data->value("remoteAddress", ""), "127.0.0.1");
    EXPECT_TRUE(connected.empty());
}

TEST_F(WebSocketServerTest, SendingReachesOnlyOpenClientsAndNeverThrows) {
    startServer();
    QWebSocket& first = openClient();
    QWebSocket& second = openClient();
    ASSERT_TRUE(wsWaitUntil([&] { return connected.size() == 2u; }));
    std::vector<QString> firstGot;
    std::vector<QString> secondGot;
    QObject::connect(&first, &QWebSocket::textMessageReceived, [&](const QString& t) { firstGot.push_back(t); });
    QObject::connect(&second, &QWebSocket::textMessageReceived, [&](const QString& t) { secondGot.push_back(t); });

    const WsMessage hello(QStringLiteral("pin_changed"), Json{{"p", "x"}}, DateTime::utc(2026, 1, 5));
    test::await(server->sendToClient(connected[0], hello));
    // The unusual spacing shows that raw text goes out as it is; parsed and written again, it
    // would lose the spaces around the colon.
    test::await(server->sendRawJsonToClient(connected[1], QStringLiteral(R"({"raw" : true})")));
    test::await(server->broadcast(hello));
    // Each client gets two messages: the one meant for it and then the broadcast.
    ASSERT_TRUE(wsWaitUntil([&] { return firstGot.size() == 2 && secondGot.size() == 2; }));
    EXPECT_EQ(firstGot[0], hello.toJson());
    EXPECT_EQ(secondGot[0], QStringLiteral(R"({"raw" : true})"));
    EXPECT_EQ(firstGot[1], hello.toJson());
    EXPECT_EQ(logged(QStringLiteral("Broadcast message")).back().data,
              (Json{{"type", "pin_changed"}, {"clientCount", 2}}));

    test::await(server->sendToClient(QStringLiteral("nobody"), hello));
    test::await(server->sendRawJsonToClient(QStringLiteral("nobody"), QStringLiteral("{}")));
    // An unknown id leads to a log line and not to an exception, once for each of the two calls.
    EXPECT_EQ(logged(QStringLiteral("Client not found: nobody")).size(), 2);
}

TEST_F(WebSocketServerTest, ALongMultiByteTextReachesAQtClientWhole) {
    startServer();
    QWebSocket& client = openClient();
    const QString id = onlyClientId();
    std::vector<QString> got;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& t) { got.push_back(t); });
    // 700000 euro signs are 2100000 bytes of UTF-8. Cut into frames inside a character, the text
    // would be refused by Qt's receiver as invalid, so it has to go out in a form that client
    // accepts.
    const WsMessage remark(QStringLiteral("sharing_file_chunk"),
                           Json{{"text", QString(700000, QChar(0x20AC)).toStdString()}}, DateTime::utc(2026, 1, 5));
    test::await(server->sendToClient(id, remark));
    // Also ends when the connection is lost, so a refused message fails the next check at once and
    // does not use up the whole wait.
    ASSERT_TRUE(wsWaitUntil([&] { return !got.empty() || client.state() != QAbstractSocket::ConnectedState; }));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got.front(), remark.toJson());
}

TEST_F(WebSocketServerTest, BroadcastWithoutClientsSendsNothing) {
    startServer();
    test::await(server->broadcast(WsMessage::ping(DateTime::utc(2026, 1, 5))));
    // The line is logged even when nobody is there to receive the message, with a count of 0.
    EXPECT_EQ(logged(QStringLiteral("Broadcast message")).back().data, (Json{{"type", "ping"}, {"clientCount", 0}}));
}

TEST_F(WebSocketServerTest, DisconnectingAClientClosesItAndMayReportItTwice) {
    startServer();
    QWebSocket& client = openClient();
    const QString id = onlyClientId();
    test::await(server->disconnectClient(id));
    ASSERT_TRUE(wsWaitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    test::drainEventLoop();
    EXPECT_FALSE(server->isClientConnected(id));
    EXPECT_EQ(server->remoteAddressOf(id), std::nullopt);
    // The same id comes twice for one disconnect, so a listener has to tolerate a repeat for a
    // client it has already forgotten.
    EXPECT_EQ(disconnected, (std::vector<QString>{id, id}));

    test::await(server->disconnectClient(QStringLiteral("never-connected")));
    test::drainEventLoop();
    // An id that was never connected adds no event; the two are still those of the first client.
    EXPECT_EQ(disconnected.size(), 2u);
}

TEST_F(WebSocketServerTest, ClosingAClientCarriesTheCodeAndReasonGiven) {
    startServer();
    QWebSocket& client = openClient();
    const QString id = onlyClientId();
    test::await(server->closeClient(id, QWebSocketProtocol::CloseCodeDatatypeNotSupported,
                                    QStringLiteral("Batch size too large")));
    ASSERT_TRUE(wsWaitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    test::drainEventLoop();
    EXPECT_EQ(client.closeCode(), QWebSocketProtocol::CloseCodeDatatypeNotSupported);
    EXPECT_EQ(client.closeReason(), QStringLiteral("Batch size too large"));
    EXPECT_FALSE(server->isClientConnected(id));
    ASSERT_FALSE(disconnected.empty());
    // Looks at the first entry only, because a close asked for by the server may be reported more
    // than once.
    EXPECT_EQ(disconnected.front(), id);
}

TEST_F(WebSocketServerTest, TheApplicationPingGoesOutEvery30Seconds) {
    startServer();
    QWebSocket& client = openClient();
    onlyClientId();
    std::vector<QString> got;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& t) { got.push_back(t); });
    // The 20-second protocol ping falls within this advance too, but Qt answers it by itself and
    // does not deliver it as a text message, so exactly one message is expected.
    scheduler->advance(30s);
    ASSERT_TRUE(wsWaitUntil([&] { return got.size() == 1; }));
    EXPECT_EQ(parseJson(got.front()).value("type", ""), "ping");
}

TEST_F(WebSocketServerTest, RestartPausesThenStartsFromTheFirstPortAndTheProbeFollows) {
    // Stopped: still the pause, then the first port.
    bool done = false;
    int port = 0;
    // As the restart must be awaited while the test moves the clock, it runs detached. The flag
    // and the port are passed as pointers and live on the test's stack, which is why the wait for
    // `done` has to come before anything else ends the test.
    detach([](WebSocketServerServiceImpl* target, bool* finished, int* bound) -> QCoro::Task<void> {
        auto restarting = target->restart();
        *bound = co_await std::move(restarting);
        *finished = true;
    }(server.get(), &done, &port));
    scheduler->advance(99ms);
    // The pause is 100 ms, and 99 of them must not be enough; the next millisecond completes it.
    EXPECT_FALSE(done);
    scheduler->advance(1ms);
    ASSERT_TRUE(wsWaitUntil([&] { return done; }));
    EXPECT_EQ(port, ports.first());
    EXPECT_EQ(test::await(server->probeListening()), ListenerProbe::listening);

    QWebSocket& client = openClient();
    const QString id = onlyClientId();
    test::await(server->stop());
    ASSERT_TRUE(wsWaitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_FALSE(server->isClientConnected(id));
    EXPECT_EQ(test::await(server->probeListening()), ListenerProbe::dead);
    // One line, from the stop just above: the restart at the top found the server already stopped
    // and logged no stop of its own.
    EXPECT_EQ(logged(QStringLiteral("WebSocket server stopped")).size(), 1);
}

} // namespace
} // namespace tovrin
