#include "core/infrastructure/app/open_file_limit.h"
#include "core/shared/sync_protocol/ws_message.h"
#include "features/lan_discovery/data/mdns/dns/dns_message_codec.h"
#include "features/lan_discovery/data/mdns/dns/mdns_service_records.h"
#include "features/lan_discovery/data/services/ws_test_peers.h"
#include "support/app_process.h"
#include "support/ctest_properties.h"
#include "support/event_loop_helpers.h"
#include "support/netns_devices.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

// A hostile neighbour on the LAN: three network namespaces on one switch. A (lan0, 10.77.0.1) is the
// real program, B (lan1, 10.77.0.2) a peer standing in for another device, C (lan2, 10.77.0.3) the
// neighbour driven by the test, flooding A with connections, clients and questions. A must keep doing
// its work for B all along.

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;
using std::chrono::seconds;

QString floodAddressA() {
    return test::netnsAddressOf(test::NetnsSide::lan0);
}

QString floodUrlOfA() {
    return u"ws://%1:%2"_s.arg(floodAddressA()).arg(test::kNetnsServerPort);
}

// The program on A's side, without a daemon: its own responder and querier.
struct FloodProgramA : test::NetnsProgramDevice {
    FloodProgramA()
        : test::NetnsProgramDevice(QStringLiteral(TOVRIN_EXECUTABLE), u"a"_s, u"Plant A"_s, u"lan0"_s, false) {}
};

// A's log, read from another side.
test::AppProcess floodLogOfA() {
    return test::AppProcess(QStringLiteral(TOVRIN_EXECUTABLE), test::netnsDeviceFolder(u"a"_s));
}

void floodPause(milliseconds duration) {
    test::runEventLoopUntil([] { return false; }, duration);
}

// Sends a "ping" envelope and waits for the "pong": the connection is admitted and served.
bool floodAnswersPing(QWebSocket& socket) {
    if (socket.state() != QAbstractSocket::ConnectedState) {
        return false;
    }
    bool answered = false;
    QObject context;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &context, [&answered](const QString& text) {
        answered = answered || text.contains(u"\"type\":\"pong\""_s);
    });
    socket.sendTextMessage(WsMessage::ping(DateTime::utc(2026, 1, 5)).toJson());
    return test::runEventLoopUntil([&] { return answered; }, seconds(3));
}

qsizetype floodCountOf(const QList<test::AppLogLine>& lines, const QString& message) {
    return std::count_if(lines.begin(), lines.end(),
                         [&message](const test::AppLogLine& line) { return line.message.startsWith(message); });
}

// Real-time mDNS between namespaces: one such suite runs at a time.
TOVRIN_CTEST_RESOURCE_LOCK(DiscoveryFloodNamespaceTest, test::kMdnsInNamespacesLock);

// 1,150 idle TCP connections from C, re-opened as fast as A closes them: A's discovery cycles go on, its
// server is never restarted (not even when a network change makes it probe its listener in the middle
// of the flood), B answers A's probes as itself and stays listed, and B's session stays up while B's new
// connections still get in. A starts with the soft limit of open files a desktop session gives it and
// raises it itself.
TEST(DiscoveryFloodNamespaceTest, AnIdleConnectionFloodLeavesDiscoveryAndPeersAlone) {
    TOVRIN_IN_THREE_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan0) {
        FloodProgramA a;
        a.app.setOpenFileSoftLimit(1024);
        ASSERT_TRUE(test::awaitNetnsMark(u"b-announcing"_s, seconds(30)));
        ASSERT_TRUE(a.start());
        const auto raised = a.app.waitFor(
            [](const test::AppLogLine& line) { return line.message == u"Open-file limit raised"_s; }, seconds(30));
        test::netnsMarkReady(u"a-started"_s);
        ASSERT_TRUE(raised) << a.app.tail().toStdString();
        EXPECT_EQ(test::logValue(*raised, u"before"_s), u"1024"_s);
        EXPECT_GT(test::logValue(*raised, u"limit"_s).toDouble(), 1024.0);
        ASSERT_TRUE(test::awaitNetnsMark(u"flood-started"_s, seconds(120)));
        // A second address in the middle of the flood: the network change makes A check its listener.
        floodPause(seconds(8));
        EXPECT_TRUE(test::runNetnsIp({u"addr"_s, u"add"_s, u"10.77.0.21/24"_s, u"dev"_s, u"lan0"_s}));
        EXPECT_TRUE(test::awaitNetnsMark(u"flood-done"_s, seconds(120)));
        EXPECT_EQ(a.app.quit(), std::optional<int>(0)) << a.app.tail().toStdString();
        return;
    }
    if (side == test::NetnsSide::lan1) {
        test::NetnsStandInDevice b(u"dev-b"_s, u"Plant B"_s, test::netnsAddressOf(side));
        // Its server answers A's probes as "dev-b": A finds it alive all along.
        ASSERT_TRUE(b.server.listen(QHostAddress(QHostAddress::AnyIPv4), test::kNetnsServerPort));
        test::await(b.mdns->announcePresence(b.info()));
        test::netnsMarkReady(u"b-announcing"_s);
        ASSERT_TRUE(test::awaitNetnsMark(u"a-started"_s, seconds(60)));
        const test::AppProcess a = floodLogOfA();
        const auto listed = a.waitFor(
            [](const test::AppLogLine& line) {
                return line.message == u"Peer discovered"_s && test::logValue(line, u"peerId"_s) == u"dev-b"_s;
            },
            seconds(40));
        ASSERT_TRUE(listed) << a.tail().toStdString();
        std::unique_ptr<QWebSocket> session =
            test::await(b.dialer->connectWebSocket(floodUrlOfA(), milliseconds(3000)));
        ASSERT_TRUE(session);
        ASSERT_TRUE(floodAnswersPing(*session));
        test::netnsMarkReady(u"b-session"_s);
        ASSERT_TRUE(test::awaitNetnsMark(u"flood-started"_s, seconds(120)));
        int rounds = 0;
        int refused = 0;
        while (!test::netnsIsReady(u"c-checked"_s) && rounds < 40) {
            floodPause(seconds(2));
            ++rounds;
            EXPECT_TRUE(floodAnswersPing(*session)) << "B's session stopped being served in round " << rounds;
            std::unique_ptr<QWebSocket> fresh =
                test::await(b.dialer->connectWebSocket(floodUrlOfA(), milliseconds(3000)));
            if (!fresh || !floodAnswersPing(*fresh)) {
                ++refused;
            }
            if (fresh) {
                fresh->close();
            }
        }
        EXPECT_GE(rounds, 8);
        EXPECT_EQ(refused, 0) << "of " << rounds << " new connections during the flood";
        session->close();
        test::netnsMarkReady(u"b-done"_s);
        test::await(b.mdns->stopAnnouncing());
        b.server.close();
        return;
    }

    const std::optional<OpenFileLimit::Raise> raise = OpenFileLimit::raiseToHardLimit();
    ASSERT_TRUE(raise && raise->after >= 1400u) << "the neighbour needs 1,400 file handles";
    ASSERT_TRUE(test::awaitNetnsMark(u"b-session"_s, seconds(150)));
    const test::AppProcess a = floodLogOfA();
    const qsizetype from = a.lines().size();
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    const auto open = [](QTcpSocket& socket) {
        socket.abort();
        socket.connectToHost(QHostAddress(floodAddressA()), test::kNetnsServerPort);
    };
    for (int i = 0; i < 1150; ++i) {
        flood.push_back(std::make_unique<QTcpSocket>());
        open(*flood.back());
    }
    test::netnsMarkReady(u"flood-started"_s);
    QElapsedTimer held;
    held.start();
    qint64 reopened = 0;
    while (held.elapsed() < 35000) {
        floodPause(seconds(1));
        for (auto& socket : flood) {
            if (socket->state() == QAbstractSocket::UnconnectedState) {
                open(*socket);
                ++reopened;
            }
        }
    }
    const QList<test::AppLogLine> lines = a.lines().mid(from);
    const qsizetype cycles = std::count_if(lines.begin(), lines.end(), [](const test::AppLogLine& line) {
        return line.message == u"mDNS discovery cycle finished"_s && test::logValue(line, u"services"_s).toInt() >= 1;
    });
    EXPECT_GE(cycles, 2) << a.tail(80).toStdString();
    EXPECT_EQ(floodCountOf(lines, u"Restarting WebSocket server"_s), 0) << a.tail(80).toStdString();
    EXPECT_EQ(floodCountOf(lines, u"WS listener dead"_s), 0);
    EXPECT_EQ(floodCountOf(lines, u"WS listener check inconclusive"_s), 0);
    EXPECT_EQ(floodCountOf(lines, u"Accepting a connection failed"_s), 0);
    EXPECT_EQ(floodCountOf(lines, u"Discovery cycle failed"_s), 0);
    EXPECT_GE(floodCountOf(lines, u"Connections closed over the server's limits"_s), 1);
    EXPECT_GE(floodCountOf(lines, u"Network change — re-announcing on current interface + refreshing browse"_s), 1)
        << a.tail(80).toStdString();
    EXPECT_GT(reopened, 1000) << "the neighbour's connections were not closed";
    // B answered A's probes as itself all along: A never took it for gone.
    const QList<test::AppLogLine> all = a.lines();
    EXPECT_EQ(floodCountOf(all, u"Probe answer does not name the peer"_s), 0) << a.tail(80).toStdString();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const test::AppLogLine& line) {
                                return line.message == u"Peer removed"_s &&
                                       test::logValue(line, u"peerId"_s) == u"dev-b"_s;
                            }),
              0);
    test::netnsMarkReady(u"c-checked"_s);
    EXPECT_TRUE(test::awaitNetnsMark(u"b-done"_s, seconds(90)));
    flood.clear();
    test::netnsMarkReady(u"flood-done"_s);
}

// C holds as many WebSocket clients as it can get, from ten addresses: no address gets more than four,
// its idle clients make room, and B still gets in and is served. A web page's upgrade is refused with 403.
TEST(DiscoveryFloodNamespaceTest, HeldClientsLeaveRoomForAPeerAndAWebPageIsRefused) {
    TOVRIN_IN_THREE_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan0) {
        FloodProgramA a;
        ASSERT_TRUE(a.start());
        const auto listening = a.app.waitFor(
            [](const test::AppLogLine& line) { return line.message == u"WebSocket server started"_s; }, seconds(30));
        test::netnsMarkReady(u"a-started"_s);
        ASSERT_TRUE(listening) << a.app.tail().toStdString();
        EXPECT_TRUE(test::awaitNetnsMark(u"b-done"_s, seconds(120)));
        EXPECT_EQ(a.app.quit(), std::optional<int>(0)) << a.app.tail().toStdString();
        return;
    }
    if (side == test::NetnsSide::lan1) {
        const auto markDone = qScopeGuard([] { test::netnsMarkReady(u"b-done"_s); });
        test::NetnsStandInDevice b(u"dev-b"_s, u"Plant B"_s, test::netnsAddressOf(side));
        ASSERT_TRUE(test::awaitNetnsMark(u"c-holding"_s, seconds(120)));
        std::unique_ptr<QWebSocket> session =
            test::await(b.dialer->connectWebSocket(floodUrlOfA(), milliseconds(3000)));
        ASSERT_TRUE(session);
        EXPECT_TRUE(floodAnswersPing(*session));
        test::netnsMarkReady(u"b-connected"_s);
        EXPECT_TRUE(test::awaitNetnsMark(u"c-done"_s, seconds(60)));
        EXPECT_TRUE(floodAnswersPing(*session)) << "B was dropped while C held its clients";
        session->close();
        return;
    }

    const auto markDone = qScopeGuard([] { test::netnsMarkReady(u"c-done"_s); });
    QList<QHostAddress> addresses{QHostAddress(test::netnsAddressOf(side))};
    for (int host = 30; host < 39; ++host) {
        ASSERT_TRUE(test::runNetnsIp({u"addr"_s, u"add"_s, u"10.77.0.%1/24"_s.arg(host), u"dev"_s, u"lan2"_s}));
        addresses.append(QHostAddress(u"10.77.0.%1"_s.arg(host)));
    }
    ASSERT_TRUE(test::awaitNetnsMark(u"a-started"_s, seconds(60)));
    std::vector<std::unique_ptr<test::WsRawPeer>> clients;
    const auto upgradeFrom = [&clients](const QHostAddress& from) {
        clients.push_back(std::make_unique<test::WsRawPeer>());
        return clients.back()->upgrade(QHostAddress(floodAddressA()), test::kNetnsServerPort, from);
    };
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(upgradeFrom(addresses.first()));
    }
    test::WsRawPeer fifth;
    ASSERT_TRUE(fifth.upgrade(QHostAddress(floodAddressA()), test::kNetnsServerPort, addresses.first()));
    ASSERT_TRUE(test::runEventLoopUntil([&] { return fifth.closeFrame().has_value(); }, seconds(5)));
    EXPECT_EQ(fifth.closeFrame()->code, QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_EQ(fifth.closeFrame()->reason, "Too many connections from this address");
    for (const QHostAddress& from : addresses.mid(1)) {
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(upgradeFrom(from)) << from.toString().toStdString();
        }
    }
    const auto stillHeld = [&clients] {
        return std::count_if(clients.begin(), clients.end(),
                             [](const auto& client) { return !client->isGone() && !client->closeFrame(); });
    };
    // Forty upgraded, thirty-two places: the newer ones took the places of the older idle ones.
    EXPECT_TRUE(test::runEventLoopUntil([&] { return stillHeld() == 32; }, seconds(5))) << stillHeld();
    test::netnsMarkReady(u"c-holding"_s);

    ASSERT_TRUE(test::awaitNetnsMark(u"b-connected"_s, seconds(30)));
    EXPECT_EQ(stillHeld(), 31);
    test::WsRawPeer page;
    EXPECT_FALSE(
        page.upgrade(QHostAddress(floodAddressA()), test::kNetnsServerPort, QHostAddress(), "Origin: http://x\r\n"));
    EXPECT_TRUE(page.status.startsWith("HTTP/1.1 403")) << page.status.toStdString();

    const test::AppProcess a = floodLogOfA();
    const QList<test::AppLogLine> lines = a.lines();
    EXPECT_EQ(floodCountOf(lines, u"Closing the oldest idle WebSocket client to make room"_s), 9);
    EXPECT_EQ(floodCountOf(lines, u"Rejecting WebSocket client — server at capacity"_s), 0);
    EXPECT_EQ(floodCountOf(lines, u"WebSocket upgrade refused — the request came from a web page"_s), 1);
}

// One mDNS datagram as C's sockets got it.
struct FloodHeard {
    QHostAddress sender;
    QHostAddress destination;
    DnsMessage message;
};

// A UDP socket of C's that keeps what it hears from A.
struct FloodListener {
    FloodListener() {
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = socket.receiveDatagram();
                const auto decoded = DnsMessageCodec::decode(datagram.data());
                if (decoded.isRight() && decoded.right().isResponse() &&
                    datagram.senderAddress().toIPv4Address() == QHostAddress(floodAddressA()).toIPv4Address()) {
                    heard.append({datagram.senderAddress(), datagram.destinationAddress(), decoded.right()});
                }
            }
        });
    }
    bool bind(const QHostAddress& address, quint16 port, const QNetworkInterface& link) {
        if (!socket.bind(address, port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
            return false;
        }
        socket.setMulticastInterface(link);
        return true;
    }
    void ask(bool unicastResponse) {
        DnsMessage query;
        query.questions.append({velkSyncServiceType(), DnsType::ptr, kDnsClassIn, unicastResponse});
        socket.writeDatagram(DnsMessageCodec::encode(query), QHostAddress(u"224.0.0.251"_s), 5353);
    }
    qsizetype unicastAnswers() const {
        return std::count_if(heard.begin(), heard.end(), [](const FloodHeard& one) {
            return !one.destination.isMulticast() && !one.message.answers.isEmpty();
        });
    }

    QUdpSocket socket;
    QList<FloodHeard> heard;
};

// 200 questions from C in two seconds: A multicasts each of its records at most twice meanwhile (once a
// second). Unicast answers go to an asker on the link and never to one off it (10.99.0.3, which A
// could reach by a route of its own).
TEST(DiscoveryFloodNamespaceTest, AQueryFloodGetsAtMostOneMulticastAnswerASecond) {
    TOVRIN_IN_THREE_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan1) {
        return; // a bystander on the switch
    }
    if (side == test::NetnsSide::lan0) {
        ASSERT_TRUE(test::runNetnsIp({u"route"_s, u"add"_s, u"10.99.0.0/24"_s, u"dev"_s, u"lan0"_s}));
        FloodProgramA a;
        ASSERT_TRUE(a.start());
        const auto announcing = a.app.waitFor(
            [](const test::AppLogLine& line) { return line.message == u"mDNS service registered"_s; }, seconds(30));
        test::netnsMarkReady(u"a-announcing"_s);
        ASSERT_TRUE(announcing) << a.app.tail().toStdString();
        EXPECT_TRUE(test::awaitNetnsMark(u"c-done"_s, seconds(120)));
        EXPECT_EQ(a.app.quit(), std::optional<int>(0)) << a.app.tail().toStdString();
        return;
    }

    const auto markDone = qScopeGuard([] { test::netnsMarkReady(u"c-done"_s); });
    ASSERT_TRUE(test::runNetnsIp({u"addr"_s, u"add"_s, u"10.99.0.3/24"_s, u"dev"_s, u"lan2"_s}));
    const QNetworkInterface link = QNetworkInterface::interfaceFromName(u"lan2"_s);
    ASSERT_TRUE(link.isValid());
    FloodListener group;
    ASSERT_TRUE(group.bind(QHostAddress::AnyIPv4, 5353, link));
    ASSERT_TRUE(group.socket.joinMulticastGroup(QHostAddress(u"224.0.0.251"_s), link));
    ASSERT_TRUE(test::awaitNetnsMark(u"a-announcing"_s, seconds(60)));
    floodPause(seconds(3)); // A's own announcements are over

    struct Case {
        const char* label;
        const char* from;
        quint16 port; // 5353: an mDNS asker (QU); any other: a legacy one-shot query
        bool answered;
    };
    const Case cases[] = {
        {"QU from the link", "10.77.0.3", 5353, true},
        {"legacy query from the link", "10.77.0.3", 0, true},
        {"QU from off the link", "10.99.0.3", 5353, false},
        {"legacy query from off the link", "10.99.0.3", 0, false},
    };
    for (const Case& c : cases) {
        FloodListener asker;
        ASSERT_TRUE(asker.bind(QHostAddress(QString::fromLatin1(c.from)), c.port, link)) << c.label;
        asker.ask(c.port == 5353);
        floodPause(milliseconds(1500));
        EXPECT_EQ(asker.unicastAnswers() > 0, c.answered) << c.label;
    }

    group.heard.clear();
    QElapsedTimer flooding;
    flooding.start();
    for (int i = 0; i < 200; ++i) {
        group.ask(false);
        // Evenly over 1.9 s.
        test::runEventLoopUntil([&] { return flooding.elapsed() >= (i + 1) * 1900 / 200; }, seconds(1));
    }
    floodPause(milliseconds(500));
    std::map<QString, int> multicastPerRecord;
    for (const FloodHeard& one : group.heard) {
        if (!one.destination.isMulticast()) {
            continue;
        }
        for (const DnsRecord& record : one.message.answers) {
            ++multicastPerRecord[record.name.toText() + u'/' + QString::number(record.type)];
        }
    }
    const QString ptr = velkSyncServiceType().toText() + u'/' + QString::number(DnsType::ptr);
    EXPECT_GE(multicastPerRecord[ptr], 1) << "A never answered";
    for (const auto& [record, times] : multicastPerRecord) {
        EXPECT_LE(times, 2) << record.toStdString();
    }
}

} // namespace
} // namespace tovrin
