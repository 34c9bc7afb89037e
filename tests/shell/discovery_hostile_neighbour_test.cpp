#include "core/domain/services/runtime/hlc_clock.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/scheduler.h"
#include "core/util/subscription.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/data/mdns/socket_mdns_service_impl.h"
#include "features/lan_discovery/data/services/lan_dialer_impl.h"
#include "features/lan_discovery/data/services/network_quality_service_impl.h"
#include "features/lan_discovery/data/services/peer_manager_service_impl.h"
#include "features/lan_discovery/domain/entities/local_device_info.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"
#include "support/app_process.h"
#include "support/ctest_properties.h"
#include "support/event_loop_helpers.h"
#include "support/netns_devices.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"
#include "support/recording_quality_service.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

// Whole devices with a hostile neighbour, three namespaces on one switch: A (lan0, 10.77.0.1) and B
// (lan1, 10.77.0.2) are honest devices, C (lan2, 10.77.0.3) is the test itself acting as a device that
// lies: it announces B's instance, plants its own address among B's, pushes counts in B's name and
// announces thousands of devices that do not exist. C reads A's log from the folder all sides share.

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;
using std::chrono::seconds;

QString lan0() {
    return test::netnsAddressOf(test::NetnsSide::lan0);
}
QString lan1() {
    return test::netnsAddressOf(test::NetnsSide::lan1);
}
QString lan2() {
    return test::netnsAddressOf(test::NetnsSide::lan2);
}

test::NetnsProgramDevice deviceA() {
    return test::NetnsProgramDevice(QStringLiteral(TOVRIN_EXECUTABLE), u"a"_s, u"Plant A"_s, u"lan0"_s, false);
}
test::NetnsProgramDevice deviceB() {
    return test::NetnsProgramDevice(QStringLiteral(TOVRIN_EXECUTABLE), u"b"_s, u"Plant B"_s, u"lan1"_s, false);
}

// A or B: the program runs until C is done, then quits cleanly.
void runHonestDevice(test::NetnsProgramDevice device, seconds limit) {
    ASSERT_TRUE(device.start()) << device.app.tail().toStdString();
    test::netnsMarkReady(device.letter() + u"-started"_s);
    EXPECT_TRUE(test::awaitNetnsMark(u"c-done"_s, limit));
    EXPECT_EQ(device.app.quit(), std::optional<int>(0)) << device.app.tail().toStdString();
}

// On A's and B's sides the program runs until C is done; true there. False on C's side.
bool ranHonestDevice(test::NetnsSide side, seconds limit) {
    if (side == test::NetnsSide::lan0) {
        runHonestDevice(deviceA(), limit);
        return true;
    }
    if (side == test::NetnsSide::lan1) {
        runHonestDevice(deviceB(), limit);
        return true;
    }
    return false;
}

// The lines of `log` from index `from` on with this message and this peer.
QList<test::AppLogLine> linesAbout(const test::AppProcess& log, const QString& message, const QString& peerId,
                                   qsizetype from) {
    QList<test::AppLogLine> found;
    const QList<test::AppLogLine> all = log.lines();
    for (qsizetype i = from; i < all.size(); ++i) {
        if (all.at(i).message == message && test::logValue(all.at(i), u"peerId"_s) == peerId) {
            found.append(all.at(i));
        }
    }
    return found;
}

// C, the neighbour that lies, on its side of a test: it reads A's log, waits until A lists B, and then
// announces B's instance (under a collision-suffixed name, so both reach A every cycle) with the
// addresses it chooses, by its own clock. Its server is open, and honest about who it is ("dev-c").
// Marks "c-done" when it goes, however the test ends.
class LyingNeighbour {
public:
    explicit LyingNeighbour(milliseconds clockOffset = milliseconds(0))
        : device(u"dev-c"_s, u"Plant C"_s, lan2(), clockOffset) {
        const auto listed = test::awaitListed(logA, u"Plant B"_s, lan1(), test::kNetnsServerPort, seconds(60));
        if (listed) {
            peerB = test::logValue(*listed, u"peerId"_s);
        }
        m_listening = device.server.listen(QHostAddress(lan2()), test::kNetnsServerPort);
    }
    ~LyingNeighbour() { test::netnsMarkReady(u"c-done"_s); }
    LyingNeighbour(const LyingNeighbour&) = delete;
    LyingNeighbour& operator=(const LyingNeighbour&) = delete;

    // A listed B and C's server listens: the test can go on.
    bool ready() const { return !peerB.isEmpty() && m_listening; }

    // Announces B's instance at `primary` with `candidates` every half second while the event loop runs,
    // until `done` holds or `limit` passes; whether `done` held.
    bool announceAsB(const QString& primary, const QStringList& candidates, const std::function<bool()>& done,
                     milliseconds limit) {
        QElapsedTimer sinceSent;
        return test::runEventLoopUntil(
            [&] {
                if (!sinceSent.isValid() || sinceSent.elapsed() >= 500) {
                    // Built again each time: the TXT carries the time by C's clock.
                    m_announcer.clear();
                    m_announcer.add(u"velk-sync-"_s + peerB + u" (2)"_s, QHostAddress(lan2()), test::kNetnsServerPort,
                                    device.txtOf(infoAsB(primary, candidates)));
                    m_announcer.sendAll();
                    sinceSent.start();
                }
                return done && done();
            },
            limit);
    }

    test::AppProcess logA{QStringLiteral(TOVRIN_EXECUTABLE), test::netnsDeviceFolder(u"a"_s)};
    QString peerB;
    test::NetnsStandInDevice device;

private:
    // What C announces in B's name: B's device id with the addresses C chooses.
    LocalDeviceInfo infoAsB(const QString& primary, const QStringList& candidates) const {
        LocalDeviceInfo::Fields fields;
        fields.deviceId = peerB;
        fields.userId = u"user-c"_s;
        fields.deviceName = u"Plant B"_s;
        fields.localIpAddress = primary;
        fields.candidateIpAddresses = candidates;
        fields.wsPort = test::kNetnsServerPort;
        fields.availableProjectIds = {u"project-1"_s};
        return LocalDeviceInfo(std::move(fields));
    }

    bool m_listening = false;
    test::RawMdnsAnnouncer m_announcer;
};

// Real-time mDNS between namespaces: one such suite runs at a time.
TOVRIN_CTEST_RESOURCE_LOCK(DiscoveryHostileNeighbourNamespaceTest, test::kMdnsInNamespacesLock);

// C announces B's instance from its own address with "ts" and "ann_epoch" a day ahead, for 20 s, and keeps
// its port open. A sees the announcements and keeps B at B's address throughout: nothing dated that far
// ahead wins the ordering, and an open port that does not answer as B is no evidence for B.
TEST(DiscoveryHostileNeighbourNamespaceTest, AnnouncementsDatedADayAheadNeverMoveAPeersAddress) {
    TOVRIN_IN_THREE_NETWORK_NAMESPACES(side);
    if (ranHonestDevice(side, seconds(100))) {
        return;
    }
    LyingNeighbour c(std::chrono::hours(24));
    ASSERT_TRUE(c.ready()) << "A never listed B\n" << c.logA.tail().toStdString();
    const test::AppProcess& logA = c.logA;
    const QString& peerB = c.peerB;
    const qsizetype from = logA.lines().size();
    c.announceAsB(lan2(), {lan2()}, {}, seconds(20));

    EXPECT_TRUE(linesAbout(logA, u"Peer address changed"_s, peerB, from).isEmpty()) << logA.tail(60).toStdString();
    EXPECT_TRUE(
        linesAbout(logA, u"NetworkQuality: verified-alive address promoted to primary"_s, peerB, from).isEmpty());
    // And C's announcements did reach A.
    const QString aheadLine = u"[ADDR-GUARD] announcement dated ahead of this device's clock — it wins no ordering"_s;
    const auto ahead = linesAbout(logA, aheadLine, peerB, from);
    ASSERT_FALSE(ahead.isEmpty()) << "C's announcements never reached A\n" << logA.tail(60).toStdString();
    EXPECT_EQ(test::logValue(ahead.first(), u"announcedIp"_s), lan2());
}

// C announces B's instance naming B's own address first and its own in "ip_addr2", then pushes counts with
// a pin in B's name from its address. C's address never answered a probe as B: A refuses the push.
TEST(DiscoveryHostileNeighbourNamespaceTest, AnAddressPlantedAmongAPeersIsNoEvidenceForACountPush) {
    TOVRIN_IN_THREE_NETWORK_NAMESPACES(side);
    if (ranHonestDevice(side, seconds(110))) {
        return;
    }
    LyingNeighbour c;
    ASSERT_TRUE(c.ready()) << "A never listed B\n" << c.logA.tail().toStdString();
    const test::AppProcess& logA = c.logA;
    const QString& peerB = c.peerB;
    const qsizetype from = logA.lines().size();
    const QString claimedLine = u"Peer names addresses it was not known at — claims until one answers as the peer"_s;
    const bool planted = c.announceAsB(
        lan1(), {lan1(), lan2()},
        [&] {
            const auto claimed = linesAbout(logA, claimedLine, peerB, from);
            return !claimed.isEmpty() && test::logValue(claimed.last(), u"addresses"_s).contains(lan2());
        },
        seconds(40));
    ASSERT_TRUE(planted) << "A never took C's address as B's claim\n" << logA.tail(60).toStdString();

    // Counts in B's name, with a pin of C.
    Json payload = c.device.countsPayload(42);
    payload["device_id"] = peerB;
    payload["device_name"] = "Plant B";
    payload["pinned_device_id"] = "dev-c";
    const qsizetype pushedAt = logA.lines().size();
    ASSERT_TRUE(c.device.push(lan0(), payload));

    const auto refused = logA.waitFor(
        [&](const test::AppLogLine& line) {
            return line.message == u"Message about a tracked peer from an address it is not known at — ignored"_s &&
                   test::logValue(line, u"peerId"_s) == peerB && test::logValue(line, u"senderAddress"_s) == lan2();
        },
        seconds(15), pushedAt);
    EXPECT_TRUE(refused) << logA.tail(60).toStdString();
    if (refused) {
        EXPECT_TRUE(test::logValue(*refused, u"knownAddresses"_s).contains(lan2()));
    }
    // A asked C's address who it is, and C said it is not B.
    EXPECT_GE(c.device.server.identifyRequests(), 1);
    test::runEventLoopUntil([] { return false; }, seconds(3));
    EXPECT_TRUE(linesAbout(logA, u"Peer changelog counts updated via WS notification"_s, peerB, pushedAt).isEmpty())
        << logA.tail(60).toStdString();
}

// Takes every connection and holds it without a word; keeps, per remote address, the most connections it
// held at once. Each count is taken a moment after a connection came, once a connection the other side
// closed just before has been seen to close.
class HoldingTcpServer {
public:
    explicit HoldingTcpServer(Scheduler& scheduler) : m_scheduler(scheduler) {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    }
    ~HoldingTcpServer() {
        // The sockets go with the server: nothing of theirs may reach the counts any more.
        for (const QPointer<QTcpSocket>& socket : std::as_const(m_sockets)) {
            if (socket) {
                QObject::disconnect(socket, nullptr, nullptr, nullptr);
            }
        }
    }
    HoldingTcpServer(const HoldingTcpServer&) = delete;
    HoldingTcpServer& operator=(const HoldingTcpServer&) = delete;

    bool listen(const QHostAddress& address, quint16 port) { return m_server.listen(address, port); }
    int maxOpen(const QString& from) const { return m_max.value(from); }
    int total(const QString& from) const { return m_total.value(from); }

private:
    void accept() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            const QString from = QHostAddress(socket->peerAddress().toIPv4Address()).toString();
            ++m_open[from];
            ++m_total[from];
            m_sockets.append(socket);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket, from] {
                --m_open[from];
                socket->deleteLater();
            });
            m_samples.push_back(m_scheduler.singleShot(
                milliseconds(100), [this, from] { m_max[from] = std::max(m_max.value(from), m_open.value(from)); }));
        }
        m_sockets.removeIf([](const QPointer<QTcpSocket>& socket) { return socket.isNull(); });
    }

    Scheduler& m_scheduler;
    QHash<QString, int> m_open;
    QHash<QString, int> m_max;
    QHash<QString, int> m_total;
    QList<QPointer<QTcpSocket>> m_sockets;
    std::vector<Timer> m_samples;
    QTcpServer m_server;
};

// A's discovery in this process: the socket mDNS back-end feeding the peer registry, probing for real.
struct InProcessDiscovery {
    std::shared_ptr<SystemWallClock> wall = std::make_shared<SystemWallClock>();
    std::shared_ptr<HlcClock> clock = std::make_shared<HlcClock>(wall);
    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<test::RecordingQualityService> quality = std::make_shared<test::RecordingQualityService>(
        createNetworkQualityService(createLanDialer(scheduler), scheduler, wall));
    std::shared_ptr<PeerManagerServiceImpl> registry = std::make_shared<PeerManagerServiceImpl>(
        clock, quality, std::make_shared<MdnsSaturationState>(wall), scheduler);
    std::shared_ptr<SocketMdnsServiceImpl> mdns = createSocketMdnsService(clock, scheduler);
    int maxListed = 0;
    Subscription announcements = mdns->startDiscovery().listen(
        [this](const DeviceAnnouncement& a) { detach(registry->updatePeer(a), QStringLiteral("announcement")); });
    Subscription seen = mdns->peerSeenStream().listen(
        [this](const QString& id) { detach(registry->touchLastSeen(DeviceId(id)), QStringLiteral("seen")); });
    Subscription listSizes = registry->peersStream().listen(
        [this](const QList<Peer>& peers) { maxListed = std::max(maxListed, static_cast<int>(peers.size())); });

    // Stops listening and lets the probes under way end before anything they use goes.
    void shutDown() {
        announcements.cancel();
        seen.cancel();
        listSizes.cancel();
        test::await(mdns->stopDiscovery());
        registry.reset();
        test::runEventLoopUntil([this] { return quality->inFlight == 0; }, seconds(10));
    }

    bool lists(const QString& name) const {
        const QList<Peer> peers = registry->allPeers();
        return std::any_of(peers.cbegin(), peers.cend(), [&](const Peer& peer) { return peer.peerName == name; });
    }
};

// C announces 3,000 devices that do not exist, all at its own address and a port where it holds every
// connection without answering. A (discovery in this process) lists at most 512 of them and B, and keeps
// B; A and B (the program) each have at most 5 probes in flight however many devices wait for one.
TEST(DiscoveryHostileNeighbourNamespaceTest, ThreeThousandMadeUpDevicesFillNoMoreThanTheListAndFiveProbes) {
    TOVRIN_IN_THREE_NETWORK_NAMESPACES(side);
    constexpr quint16 kFakePort = 8800;
    if (side == test::NetnsSide::lan1) {
        runHonestDevice(deviceB(), seconds(150));
        return;
    }
    if (side == test::NetnsSide::lan0) {
        const auto markDone = qScopeGuard([] { test::netnsMarkReady(u"a-done"_s); });
        InProcessDiscovery a;
        ASSERT_TRUE(test::runEventLoopUntil([&] { return a.lists(u"Plant B"_s); }, seconds(60)));
        test::netnsMarkReady(u"a-lists-b"_s);
        ASSERT_TRUE(test::awaitNetnsMark(u"c-flooded"_s, seconds(80)));
        const QList<Peer> peers = a.registry->allPeers();
        EXPECT_LE(a.maxListed, PeerManagerServiceImpl::kMaxUnpairedPeers);
        EXPECT_LE(peers.size(), PeerManagerServiceImpl::kMaxUnpairedPeers);
        EXPECT_GT(peers.size(), PeerManagerServiceImpl::kMaxUnpairedPeers / 2) << "the flood never reached A";
        EXPECT_TRUE(a.lists(u"Plant B"_s));
        EXPECT_LE(a.quality->maxInFlight, 5);
        EXPECT_GE(a.quality->probes.size(), 5);
        a.shutDown();
        return;
    }
    const auto markDone = qScopeGuard([] { test::netnsMarkReady(u"c-done"_s); });
    test::NetnsStandInDevice c(u"dev-c"_s, u"Plant C"_s, lan2());
    test::RawMdnsAnnouncer announcer;
    HoldingTcpServer holder(*c.scheduler);
    ASSERT_TRUE(holder.listen(QHostAddress(lan2()), kFakePort));
    ASSERT_TRUE(test::awaitNetnsMark(u"a-lists-b"_s, seconds(70)));

    for (int n = 0; n < 3000; ++n) {
        const QString id = u"fake-%1"_s.arg(n, 4, 10, QLatin1Char('0'));
        LocalDeviceInfo::Fields fields;
        fields.deviceId = id;
        fields.userId = u"user-fake"_s;
        fields.deviceName = u"Fake "_s + id;
        fields.localIpAddress = lan2();
        fields.candidateIpAddresses = {lan2()};
        fields.wsPort = kFakePort;
        announcer.add(u"velk-sync-"_s + id, QHostAddress(lan2()), kFakePort, c.txtOf(LocalDeviceInfo(fields)));
    }
    // About a round a second, spread out: a burst of a thousand packets would only overflow the buffers.
    test::runEventLoopUntil(
        [&] {
            announcer.sendNext(20);
            return false;
        },
        seconds(35));
    test::netnsMarkReady(u"c-flooded"_s);
    EXPECT_TRUE(test::awaitNetnsMark(u"a-done"_s, seconds(30)));

    // Both honest devices dialled the made-up devices, never more than five at once.
    EXPECT_GE(holder.total(lan0()), 5);
    EXPECT_LE(holder.maxOpen(lan0()), 5);
    EXPECT_GE(holder.total(lan1()), 5);
    EXPECT_LE(holder.maxOpen(lan1()), 5);
}

} // namespace
} // namespace tovrin
