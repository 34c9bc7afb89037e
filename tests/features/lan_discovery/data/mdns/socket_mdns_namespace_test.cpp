#include "core/domain/services/runtime/hlc_clock.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/data/mdns/dns/dns_txt_strings.h"
#include "features/lan_discovery/data/mdns/socket_mdns_service_impl.h"
#include "support/ctest_properties.h"
#include "support/event_loop_helpers.h"
#include "support/namespace_avahi.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"

#include <QElapsedTimer>
#include <QProcess>
#include <qcoro/qcoroprocess.h>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;
using std::chrono::seconds;

LocalDeviceInfo socketDeviceInfo(const QString& deviceId, int port, const QString& address) {
    LocalDeviceInfo::Fields fields;
    fields.deviceId = deviceId;
    fields.userId = u"user-"_s + deviceId;
    fields.deviceName = u"Workshop "_s + deviceId;
    fields.localIpAddress = address;
    fields.wsPort = port;
    fields.availableProjectIds = {u"project-1"_s};
    return LocalDeviceInfo(std::move(fields));
}

MdnsNetworkConfig socketConfigOn(const QString& interface) {
    MdnsNetworkConfig config;
    config.interfaces = QList<QNetworkInterface>{QNetworkInterface::interfaceFromName(interface)};
    return config;
}

// One device of the pair: the socket back-end on this side's end, on real time and real sockets.
struct SocketDevice {
    std::shared_ptr<SystemWallClock> wall = std::make_shared<SystemWallClock>();
    std::shared_ptr<HlcClock> clock = std::make_shared<HlcClock>(wall);
    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<SocketMdnsServiceImpl> service;

    explicit SocketDevice(const QString& interface)
        : service(createSocketMdnsService(clock, scheduler, socketConfigOn(interface))) {}

    // Keeps the event loop running (our responder answers meanwhile) until the other side marks the point.
    bool awaitOtherSide(const QString& point, milliseconds timeout = seconds(30)) {
        return test::runEventLoopUntil([&] { return test::netnsIsReady(point); }, timeout);
    }

    // The first announcement of `deviceId`, and how long after the start of discovery it came; none when
    // nothing came within the time-out.
    std::optional<std::pair<DeviceAnnouncement, milliseconds>> discover(const QString& deviceId, milliseconds timeout) {
        std::optional<std::pair<DeviceAnnouncement, milliseconds>> found;
        QElapsedTimer elapsed;
        elapsed.start();
        Subscription subscription = service->startDiscovery().listen([&](const DeviceAnnouncement& announcement) {
            if (announcement.deviceId == deviceId && !found) {
                found.emplace(announcement, milliseconds(elapsed.elapsed()));
            }
        });
        test::runEventLoopUntil([&] { return found.has_value(); }, timeout);
        return found;
    }
};

// Real-time mDNS between namespaces: one such suite runs at a time.
TOVRIN_CTEST_RESOURCE_LOCK(SocketMdnsNamespaceTest, test::kMdnsInNamespacesLock);

// Two devices, each in its own namespace with its end of the pair, each announcing and querying through
// its own responder and querier: each finds the other in its first query cycle, before the second one is
// due, with the other's TXT, port and address.
TEST(SocketMdnsNamespaceTest, TwoDevicesFindEachOtherInTheirFirstCycle) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    const bool isA = side == test::NetnsSide::lan0;
    const QString me = isA ? u"dev-a"_s : u"dev-b"_s;
    const QString other = isA ? u"dev-b"_s : u"dev-a"_s;
    const QString myAddress = QString::fromLatin1(isA ? test::kNetnsLan0Address : test::kNetnsLan1Address);
    const QString otherAddress = QString::fromLatin1(isA ? test::kNetnsLan1Address : test::kNetnsLan0Address);
    SocketDevice device(isA ? u"lan0"_s : u"lan1"_s);

    test::await(device.service->announcePresence(socketDeviceInfo(me, isA ? 8765 : 8766, myAddress)));
    test::netnsMarkReady(me + u"-announced"_s);
    ASSERT_TRUE(device.awaitOtherSide(other + u"-announced"_s));

    const auto found = device.discover(other, SocketMdnsServiceImpl::kCycleInterval);
    test::netnsMarkReady(me + u"-found"_s);
    ASSERT_TRUE(found) << "no announcement of " << other.toStdString() << " in the first cycle";
    const DeviceAnnouncement& announcement = found->first;
    EXPECT_EQ(announcement.ipAddress, otherAddress);
    EXPECT_EQ(announcement.port, isA ? 8766 : 8765);
    EXPECT_EQ(announcement.deviceName, u"Workshop "_s + other);
    EXPECT_EQ(announcement.userId, u"user-"_s + other);
    EXPECT_EQ(announcement.projectIds, QStringList{u"project-1"_s});
    // The other side answers until this side has found it too.
    EXPECT_TRUE(device.awaitOtherSide(other + u"-found"_s));
    test::await(device.service->stopAnnouncing());
    test::await(device.service->stopDiscovery());
}

// A system daemon holds 5353 on B's side: its browser lists A's service with the TXT, and A finds the
// service published through the daemon as a device of its own.
TEST(SocketMdnsNamespaceTest, AnAvahiDaemonOnTheOtherSideSeesUsAndIsSeen) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan0) {
        SocketDevice device(u"lan0"_s);
        test::await(device.service->announcePresence(
            socketDeviceInfo(u"dev-a"_s, 8765, QString::fromLatin1(test::kNetnsLan0Address))));
        test::netnsMarkReady(u"a-announced"_s);
        ASSERT_TRUE(device.awaitOtherSide(u"z-published"_s));
        // The daemon probes its name for about a second before it answers for it: a second cycle may be
        // needed.
        const auto found = device.discover(u"dev-z"_s, seconds(25));
        test::netnsMarkReady(u"a-found"_s);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->first.ipAddress, QString::fromLatin1(test::kNetnsLan1Address));
        EXPECT_EQ(found->first.port, 9001);
        EXPECT_EQ(found->first.deviceName, u"Workshop dev-z"_s);
        EXPECT_TRUE(device.awaitOtherSide(u"z-browsed"_s));
        return;
    }

    test::NamespaceAvahiDaemon daemon(u"tovrin-b"_s, {u"lan1"_s});
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    ASSERT_TRUE(test::netnsAwaitReady(u"a-announced"_s, seconds(30)));
    // Device Z's record as our own code writes it, published through the daemon.
    HlcClock clock(std::make_shared<SystemWallClock>());
    QStringList arguments{u"-s"_s, u"velk-sync-dev-z"_s, u"_velk-sync._tcp"_s, u"9001"_s};
    for (const QByteArray& entry : txtStringsFromAttributes(MdnsTxtProcessor::buildAttributes(
             socketDeviceInfo(u"dev-z"_s, 9001, QString::fromLatin1(test::kNetnsLan1Address)), clock))) {
        arguments.append(QString::fromUtf8(entry));
    }
    QProcess publish;
    publish.start(u"avahi-publish"_s, arguments);
    ASSERT_TRUE(publish.waitForStarted(5000));
    test::netnsMarkReady(u"z-published"_s);

    QString listing;
    for (int attempt = 0; attempt < 5 && !listing.contains(u"=;lan1;IPv4;velk-sync-dev-a;"_s); ++attempt) {
        listing = test::NamespaceAvahiDaemon::runTool(u"avahi-browse"_s, {u"-rpt"_s, u"_velk-sync._tcp"_s});
    }
    test::netnsMarkReady(u"z-browsed"_s);
    EXPECT_TRUE(
        listing.contains(u"=;lan1;IPv4;velk-sync-dev-a;_velk-sync._tcp;local;tovrin-deva.local;10.77.0.1;8765;"_s))
        << listing.toStdString() << "\n"
        << daemon.daemonLog().toStdString();
    EXPECT_TRUE(listing.contains(u"\"device_id=dev-a\""_s)) << listing.toStdString();
    EXPECT_TRUE(listing.contains(u"\"device_name=Workshop dev-a\""_s)) << listing.toStdString();
    EXPECT_TRUE(listing.contains(u"\"ws_port=8765\""_s)) << listing.toStdString();
    EXPECT_TRUE(test::netnsAwaitReady(u"a-found"_s, seconds(40)));
    publish.kill();
    publish.waitForFinished(5000);
}

} // namespace
} // namespace tovrin
