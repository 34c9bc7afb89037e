/*
 * Runs the whole platform mDNS stack in real time against avahi daemons inside network namespaces.
 * In the two-sided tests both sides execute the same body and branch on their side; named ready
 * marks keep them in step, since neither can see the other's variables. Waiting is done by turning
 * the event loop, because the stack needs it to receive anything. The last test needs one
 * namespace and kills its daemon under a running stack.
 */
#include "features/lan_discovery/data/mdns/dns/dns_txt_strings.h"
#include "support/ctest_properties.h"
#include "support/event_loop_helpers.h"
#include "support/namespace_avahi.h"
#include "support/network_namespace.h"
#include "support/platform_mdns_stack.h"
#include "support/qstring_printers.h"

#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The user id and device name are derived from the device id, so the receiving side can work out
// the expected values from the id alone.
LocalDeviceInfo platformDeviceInfo(const QString& deviceId, int port, const QStringList& projects,
                                   const QString& address) {
    LocalDeviceInfo::Fields fields;
    fields.deviceId = deviceId;
    fields.userId = u"user-"_s + deviceId;
    fields.deviceName = u"Plant "_s + deviceId;
    fields.localIpAddress = address;
    fields.wsPort = port;
    fields.availableProjectIds = projects;
    return LocalDeviceInfo(std::move(fields));
}

// One device on the system daemon of its namespace: the whole platform stack on real time.
struct PlatformDevice : test::PlatformMdnsStack {
    // Kept in order of arrival with repeats, so a changed record shows up as a further entry and
    // does not replace the earlier one.
    QList<DeviceAnnouncement> announcements;
    Subscription subscription;

    void startDiscovery() {
        // The callback captures this, so the device has to stay where it is while the subscription
        // lives.
        subscription = service->startDiscovery().listen(
            [this](const DeviceAnnouncement& announcement) { announcements.append(announcement); });
    }

    // Returns false when the limit passes first. Waiting on a ready mark goes through here too, so
    // that discovery keeps working meanwhile.
    bool runUntil(const std::function<bool()>& done, milliseconds limit) {
        return test::runEventLoopUntil(done, limit);
    }

    // Searches from the newest entry backwards; without an entry for the id the result is empty.
    std::optional<DeviceAnnouncement> latestOf(const QString& deviceId) const {
        for (auto it = announcements.crbegin(); it != announcements.crend(); ++it) {
            if (it->deviceId == deviceId) {
                return *it;
            }
        }
        return std::nullopt;
    }
};

// Real-time mDNS between namespaces: one such suite runs at a time.
TOVRIN_CTEST_RESOURCE_LOCK(PlatformMdnsNamespaceTest, test::kMdnsInNamespacesLock);

// Two devices, each in its own namespace with its own system daemon: each side's back-end delivers the
// other's announcement within 3 s of its publish, and a changed TXT record arrives.
TEST(PlatformMdnsNamespaceTest, TwoDevicesOnTheirOwnDaemonsSeeEachOtherAndATxtChange) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    const bool isA = side == test::NetnsSide::lan0;
    const QString me = isA ? u"dev-a"_s : u"dev-b"_s;
    const QString other = isA ? u"dev-b"_s : u"dev-a"_s;
    const QString myAddress = QString::fromLatin1(isA ? test::kNetnsLan0Address : test::kNetnsLan1Address);
    test::NamespaceAvahiDaemon daemon(isA ? u"tovrin-a"_s : u"tovrin-b"_s, {isA ? u"lan0"_s : u"lan1"_s});
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    PlatformDevice device;
    device.startDiscovery();
    test::netnsMarkReady(me + u"-browsing"_s);
    // Neither side publishes before the other is browsing, so the three seconds measured below do
    // not include the start of the peer's browse.
    ASSERT_TRUE(device.runUntil([&] { return test::netnsIsReady(other + u"-browsing"_s); }, seconds(30)));

    // The ports differ, 8765 for dev-a and 8766 for dev-b, so a device that took its own record
    // for the peer's would fail the port check.
    test::await(
        device.service->announcePresence(platformDeviceInfo(me, isA ? 8765 : 8766, {u"project-1"_s}, myAddress)));
    ASSERT_TRUE(device.advertiser->isAnnouncing());
    test::netnsMarkReady(me + u"-published"_s);
    ASSERT_TRUE(device.runUntil([&] { return test::netnsIsReady(other + u"-published"_s); }, seconds(30)));
    // Counted from the other side's publish as this side learns of it (the mark), which is later still.
    EXPECT_TRUE(device.runUntil([&] { return device.latestOf(other).has_value(); }, seconds(3)))
        << "no announcement of " << other.toStdString() << " within 3 s\n"
        << daemon.daemonLog().toStdString();
    // The expectation above does not end the test, so a missing announcement has to be ruled out
    // before its fields are read.
    if (const auto seen = device.latestOf(other)) {
        EXPECT_EQ(seen->ipAddress, QString::fromLatin1(isA ? test::kNetnsLan1Address : test::kNetnsLan0Address));
        EXPECT_EQ(seen->port, isA ? 8766 : 8765);
        EXPECT_EQ(seen->deviceName, u"Plant "_s + other);
        EXPECT_EQ(seen->projectIds, QStringList{u"project-1"_s});
    }
    // A may change its record only after B has checked the first one; otherwise B could find two
    // projects where it expects one.
    test::netnsMarkReady(me + u"-saw-first"_s);
    ASSERT_TRUE(device.runUntil([&] { return test::netnsIsReady(other + u"-saw-first"_s); }, seconds(30)));

    // A changes its record; B sees the new project list.
    if (isA) {
        test::await(device.service->updateAnnouncement(
            platformDeviceInfo(me, 8765, {u"project-1"_s, u"project-2"_s}, myAddress)));
        test::netnsMarkReady(u"a-changed"_s);
        // A keeps its loop turning and its record published while B looks. The 40 s outlast the 30
        // s B allows itself for the change.
        EXPECT_TRUE(device.runUntil([&] { return test::netnsIsReady(u"b-saw-change"_s); }, seconds(40)));
    } else {
        ASSERT_TRUE(device.runUntil([&] { return test::netnsIsReady(u"a-changed"_s); }, seconds(30)));
        const bool changed = device.runUntil(
            [&] {
                const auto seen = device.latestOf(u"dev-a"_s);
                // The first announcement has one project, so a size of two can only come from the
                // changed record.
                return seen && seen->projectIds.size() == 2;
            },
            seconds(30));
        // The mark is set whatever the outcome, so A does not sit out its full wait when B saw
        // nothing.
        test::netnsMarkReady(u"b-saw-change"_s);
        EXPECT_TRUE(changed) << daemon.daemonLog().toStdString();
    }
    test::await(device.service->stopAnnouncing());
    test::await(device.service->stopDiscovery());
}

// A foreign service on the other host already holds our instance name: ours moves to
// "velk-sync-<id> (2)", and the peer still reads our device id, address and port from it.
TEST(PlatformMdnsNamespaceTest, AForeignServiceHoldingOurNameMovesOursToTheSuffixAndThePeerReadsOurId) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    const bool peer = side == test::NetnsSide::lan0;
    test::NamespaceAvahiDaemon daemon(peer ? u"tovrin-peer"_s : u"tovrin-ours"_s, {peer ? u"lan0"_s : u"lan1"_s});
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    PlatformDevice device;
    if (peer) {
        device.startDiscovery();
        QProcess foreign;
        foreign.start(u"avahi-publish"_s,
                      {u"-s"_s, u"velk-sync-dev-a"_s, u"_velk-sync._tcp"_s, u"9001"_s, u"vendor=someone-else"_s});
        ASSERT_TRUE(foreign.waitForStarted(5000));
        // Covers the early returns of the assertions below as well, so the foreign publisher does
        // not outlive the test body.
        const auto stopForeign = qScopeGuard([&] {
            foreign.kill();
            foreign.waitForFinished(5000);
        });
        // A started process has not necessarily published yet. The mark waits until the name is
        // listed, because our side must find it taken when it announces.
        ASSERT_TRUE(device.runUntil(
            [] {
                return test::NamespaceAvahiDaemon::runTool(u"avahi-browse"_s, {u"-pt"_s, u"_velk-sync._tcp"_s})
                    .contains(u"velk-sync-dev-a"_s);
            },
            seconds(10)));
        test::netnsMarkReady(u"foreign-published"_s);
        const bool seen = device.runUntil(
            [&] {
                const auto announcement = device.latestOf(u"dev-a"_s);
                // The foreign service uses port 9001, so 8766 picks out our record although both
                // began with the same instance name.
                return announcement && announcement->port == 8766;
            },
            seconds(30));
        // Set before the assertion, which would return on failure and leave the other side
        // waiting.
        test::netnsMarkReady(u"peer-done"_s);
        ASSERT_TRUE(seen) << daemon.daemonLog().toStdString();
        const auto announcement = device.latestOf(u"dev-a"_s);
        EXPECT_EQ(announcement->ipAddress, QString::fromLatin1(test::kNetnsLan1Address));
        EXPECT_EQ(announcement->deviceName, u"Plant dev-a"_s);
        EXPECT_EQ(announcement->projectIds, QStringList{u"project-1"_s});
        test::await(device.service->stopDiscovery());
        return;
    }
    ASSERT_TRUE(device.runUntil([] { return test::netnsIsReady(u"foreign-published"_s); }, seconds(30)));
    // Asks for the plain name; the move to the suffix is left to the stack and has to count as a
    // successful announcement.
    test::await(device.service->announcePresence(
        platformDeviceInfo(u"dev-a"_s, 8766, {u"project-1"_s}, QString::fromLatin1(test::kNetnsLan1Address))));
    EXPECT_TRUE(device.advertiser->isAnnouncing());
    // The parsable listing escapes " (2)" as "\032\0402\041".
    EXPECT_TRUE(device.runUntil(
        [] {
            // The numbers are decimal character codes: 032 is the space, 040 the opening bracket,
            // then a literal 2, and 041 the closing bracket. The backslashes are doubled for C++.
            return test::NamespaceAvahiDaemon::runTool(u"avahi-browse"_s, {u"-pt"_s, u"_velk-sync._tcp"_s})
                .contains(u"velk-sync-dev-a\\032\\0402\\041"_s);
        },
        seconds(10)))
        << daemon.daemonLog().toStdString();
    // Our record has to stay published until the peer has read it; 40 s is longer than the 30 s
    // the peer searches.
    EXPECT_TRUE(device.runUntil([] { return test::netnsIsReady(u"peer-done"_s); }, seconds(40)));
    test::await(device.service->stopAnnouncing());
}

// The system daemon dies and comes back: the browse reports one fatal event, and within 10 s of the
// daemon's return this device is published again and finds a service published after it, without any
// restart of its own.
TEST(PlatformMdnsNamespaceTest, ADaemonRestartIsOneFatalEventAndTheStackComesBackByItself) {
    TOVRIN_IN_NETWORK_NAMESPACE();
    test::NamespaceAvahiDaemon daemon(u"tovrin-restart"_s, {u"lan0"_s});
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    PlatformDevice device;
    int fatalEvents = 0;
    Subscription fatal = device.service->fatalNetworkEventStream().listen([&](const Unit&) { ++fatalEvents; });
    device.startDiscovery();
    test::await(device.service->announcePresence(
        platformDeviceInfo(u"dev-a"_s, 8765, {u"project-1"_s}, QString::fromLatin1(test::kNetnsLan0Address))));
    ASSERT_TRUE(device.advertiser->isAnnouncing());

    daemon.kill();
    EXPECT_TRUE(device.runUntil([&] { return fatalEvents > 0; }, seconds(5)));
    // The stack must have noticed the loss before the daemon returns; otherwise the wait for
    // isAnnouncing() below could pass on the state from before the kill.
    EXPECT_TRUE(device.runUntil([&] { return !device.advertiser->isAnnouncing(); }, seconds(5)));
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    EXPECT_TRUE(device.runUntil([&] { return device.advertiser->isAnnouncing(); }, seconds(10)))
        << "not published again\n"
        << daemon.daemonLog().toStdString();
    // Asks the daemon itself, so that the recovery does not rest on the advertiser's own word.
    EXPECT_TRUE(test::NamespaceAvahiDaemon::runTool(u"avahi-browse"_s, {u"-rpt"_s, u"_velk-sync._tcp"_s})
                    .contains(u"velk-sync-dev-a"_s));

    // A device that appears now is found by the browse that recovered by itself.
    QStringList arguments{u"-s"_s, u"velk-sync-dev-z"_s, u"_velk-sync._tcp"_s, u"9001"_s};
    // The record is built by the same code the stack uses, so it carries the keys a usable
    // announcement needs. Each entry becomes one TXT argument of avahi-publish.
    for (const QByteArray& entry : txtStringsFromAttributes(MdnsTxtProcessor::buildAttributes(
             platformDeviceInfo(u"dev-z"_s, 9001, {u"project-1"_s}, QString::fromLatin1(test::kNetnsLan0Address)),
             *device.clock))) {
        arguments.append(QString::fromUtf8(entry));
    }
    QProcess publish;
    publish.start(u"avahi-publish"_s, arguments);
    ASSERT_TRUE(publish.waitForStarted(5000));
    EXPECT_TRUE(device.runUntil([&] { return device.latestOf(u"dev-z"_s).has_value(); }, seconds(10)))
        << daemon.daemonLog().toStdString();
    // Checked at the very end, so a second fatal event during the daemon's return or the recovery
    // would be counted too.
    EXPECT_EQ(fatalEvents, 1);
    publish.kill();
    publish.waitForFinished(5000);
    test::await(device.service->stopAnnouncing());
    test::await(device.service->stopDiscovery());
}

} // namespace
} // namespace tovrin
