#include "core/infrastructure/database/database_exception.h"
#include "core/infrastructure/database/native_sqlite.h"
#include "support/app_process.h"
#include "support/ctest_properties.h"
#include "support/event_loop_helpers.h"
#include "support/netns_devices.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QScopeGuard>
#include <QThread>

#include <gtest/gtest.h>
#include <sqlite3.h>

// Whole devices: the real program twice, one in each of two network namespaces joined by the veth pair
// lan0 (10.77.0.1, device A) and lan1 (10.77.0.2, device B), each with a data folder of its own, read
// through the diagnostic log it writes there.

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using std::chrono::seconds;

QString nameOf(bool deviceA) {
    return deviceA ? u"Plant A"_s : u"Plant B"_s;
}

QString addressOf(bool deviceA) {
    return test::netnsAddressOf(deviceA ? test::NetnsSide::lan0 : test::NetnsSide::lan1);
}

// One of the two devices: A on lan0, B on lan1.
struct Device : test::NetnsProgramDevice {
    Device(bool deviceA, bool withDaemon)
        : test::NetnsProgramDevice(QStringLiteral(TOVRIN_EXECUTABLE), deviceA ? u"a"_s : u"b"_s, nameOf(deviceA),
                                   deviceA ? u"lan0"_s : u"lan1"_s, withDaemon),
          isA(deviceA) {}

    // The line in which this device's registry first lists the other device, at its address and port.
    std::optional<test::AppLogLine> awaitDiscovered(seconds limit, qsizetype from = 0) const {
        return test::awaitListed(app, nameOf(!isA), addressOf(!isA), test::kNetnsServerPort, limit, from);
    }

    bool isA;
};

// Each device lists the other with its name, 10.77.0.x and port 8765; when A's address moves to
// 10.77.0.11, B's entry follows within 20 s.
void findEachOtherAndFollowAnAddressChange(test::NetnsSide side, bool withDaemon) {
    const bool isA = side == test::NetnsSide::lan0;
    const QString me = isA ? u"a"_s : u"b"_s;
    const QString other = isA ? u"b"_s : u"a"_s;
    Device device(isA, withDaemon);
    ASSERT_TRUE(device.start()) << device.daemonError().toStdString();

    const auto found = device.awaitDiscovered(seconds(60));
    EXPECT_TRUE(found) << me.toStdString() << " never listed the other device\n" << device.app.tail().toStdString();
    test::netnsMarkReady(me + u"-found"_s);
    ASSERT_TRUE(test::awaitNetnsMark(other + u"-found"_s, seconds(90)));

    if (isA) {
        // Removing a primary address takes the secondaries of its subnet with it: remove first, then add.
        ASSERT_TRUE(test::runNetnsIp({u"addr"_s, u"del"_s, u"10.77.0.1/24"_s, u"dev"_s, u"lan0"_s}));
        ASSERT_TRUE(test::runNetnsIp({u"addr"_s, u"add"_s, u"10.77.0.11/24"_s, u"dev"_s, u"lan0"_s}));
        test::netnsMarkReady(u"a-moved"_s);
        EXPECT_TRUE(test::awaitNetnsMark(u"b-followed"_s, seconds(60)));
    } else {
        ASSERT_TRUE(found);
        const QString peerA = test::logValue(*found, u"peerId"_s);
        ASSERT_TRUE(test::awaitNetnsMark(u"a-moved"_s, seconds(30)));
        const qsizetype from = device.app.lines().size();
        const auto followed = device.app.waitFor(
            [&](const test::AppLogLine& line) {
                return line.message == u"Peer address changed"_s && test::logValue(line, u"peerId"_s) == peerA &&
                       test::logValue(line, u"to"_s) == u"10.77.0.11"_s;
            },
            seconds(20), from);
        test::netnsMarkReady(u"b-followed"_s);
        const test::AppProcess deviceA(QStringLiteral(TOVRIN_EXECUTABLE), test::netnsDeviceFolder(u"a"_s));
        EXPECT_TRUE(followed) << "B's entry of A did not move to 10.77.0.11 within 20 s\n"
                              << device.app.tail(60).toStdString() << "\n--- A ---\n"
                              << deviceA.tail(60).toStdString();
    }
    EXPECT_EQ(device.app.quit(), std::optional<int>(0)) << device.app.tail().toStdString();
}

// Real-time mDNS between namespaces: one such suite runs at a time.
TOVRIN_CTEST_RESOURCE_LOCK(DiscoveryNamespaceTest, test::kMdnsInNamespacesLock);

TEST(DiscoveryNamespaceTest, TwoDevicesOnTheirOwnDaemonsFindEachOtherAndFollowAnAddressChange) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    findEachOtherAndFollowAnAddressChange(side, true);
}

TEST(DiscoveryNamespaceTest, TwoDevicesWithoutADaemonFindEachOtherAndFollowAnAddressChange) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    findEachOtherAndFollowAnAddressChange(side, false);
}

// The name the device's table of known devices holds for `peerId`, read beside the running program;
// empty while there is no row.
QString knownDeviceName(const QString& dataDir, const QString& peerId) {
    try {
        const db::NativeConnection connection(dataDir + u"/velk_db.sqlite"_s, SQLITE_OPEN_READONLY);
        const db::NativeStatement select(connection, "SELECT name FROM peer_devices WHERE id = ?");
        const QByteArray id = peerId.toUtf8();
        sqlite3_bind_text(select.handle(), 1, id.constData(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(select.handle()) == SQLITE_ROW) {
            return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select.handle(), 0)));
        }
    } catch (const db::DatabaseException&) {
        // Not created yet, or busy for a moment: asked again.
    }
    return {};
}

// Each device writes the other into its table of known devices within 20 s of listing it.
TEST(DiscoveryNamespaceTest, EachDeviceStoresTheOtherAmongItsKnownDevices) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    const bool isA = side == test::NetnsSide::lan0;
    const QString me = isA ? u"a"_s : u"b"_s;
    const QString other = isA ? u"b"_s : u"a"_s;
    Device device(isA, false);
    ASSERT_TRUE(device.start());
    const auto found = device.awaitDiscovered(seconds(60));
    ASSERT_TRUE(found) << device.app.tail().toStdString();
    const QString peerId = test::logValue(*found, u"peerId"_s);

    // Real processes in real time: the file is read again every quarter second until the row is there.
    QString stored;
    const QDeadlineTimer deadline(std::chrono::seconds(20));
    while (stored.isEmpty() && !deadline.hasExpired()) {
        stored = knownDeviceName(device.app.dataDir(), peerId);
        if (stored.isEmpty()) {
            QThread::msleep(250);
        }
    }
    test::netnsMarkReady(me + u"-stored"_s);
    EXPECT_EQ(stored, nameOf(!isA)) << device.app.tail().toStdString();
    EXPECT_TRUE(test::awaitNetnsMark(other + u"-stored"_s, seconds(60)));
    EXPECT_EQ(device.app.quit(), std::optional<int>(0)) << device.app.tail().toStdString();
}

// With their own responders: B killed is removed from A's list after the loss debounce and a silent
// probe; B back within 120 s is admitted again on probation.
TEST(DiscoveryNamespaceTest, WithoutADaemonAKilledDeviceIsRemovedAndComesBackOnProbation) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    const bool isA = side == test::NetnsSide::lan0;
    Device device(isA, false);
    ASSERT_TRUE(device.start());
    const auto found = device.awaitDiscovered(seconds(60));
    ASSERT_TRUE(found) << device.app.tail().toStdString();
    test::netnsMarkReady(isA ? u"a-found"_s : u"b-found"_s);
    ASSERT_TRUE(test::awaitNetnsMark(isA ? u"b-found"_s : u"a-found"_s, seconds(90)));

    if (!isA) {
        device.app.kill();
        test::netnsMarkReady(u"b-killed"_s);
        ASSERT_TRUE(test::awaitNetnsMark(u"a-saw-removal"_s, seconds(150)));
        ASSERT_TRUE(device.start());
        test::netnsMarkReady(u"b-back"_s);
        EXPECT_TRUE(test::awaitNetnsMark(u"a-saw-return"_s, seconds(130)));
        EXPECT_EQ(device.app.quit(), std::optional<int>(0)) << device.app.tail().toStdString();
        return;
    }
    const QString peerB = test::logValue(*found, u"peerId"_s);
    ASSERT_TRUE(test::awaitNetnsMark(u"b-killed"_s, seconds(30)));
    const qsizetype killedAt = device.app.lines().size();
    const auto removed = device.app.waitFor(
        [&](const test::AppLogLine& line) {
            return line.message == u"Peer removed"_s && test::logValue(line, u"peerId"_s) == peerB;
        },
        seconds(140), killedAt);
    test::netnsMarkReady(u"a-saw-removal"_s);
    ASSERT_TRUE(removed) << "A kept the killed device\n" << device.app.tail().toStdString();
    EXPECT_EQ(test::logValue(*removed, u"reason"_s), u"mdns-lost-probe-silent"_s);
    ASSERT_TRUE(test::awaitNetnsMark(u"b-back"_s, seconds(30)));
    const qsizetype backAt = device.app.lines().size();
    const auto probation = device.app.waitFor(
        [&](const test::AppLogLine& line) {
            return line.message == u"Rediscovered a previously-unreachable peer — admitting on probation"_s &&
                   test::logValue(line, u"peerId"_s) == peerB;
        },
        seconds(120), backAt);
    test::netnsMarkReady(u"a-saw-return"_s);
    EXPECT_TRUE(probation) << device.app.tail().toStdString();
    EXPECT_EQ(device.app.quit(), std::optional<int>(0)) << device.app.tail().toStdString();
}

// B (the program) lists the stand-in from its announcement; a count push from the stand-in's address
// updates B's entry, one forged from 10.77.0.66 under the same device id changes nothing.
TEST(DiscoveryNamespaceTest, ACountPushUpdatesThePeerAndAForgedOneChangesNothing) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    if (side == test::NetnsSide::lan1) {
        Device device(false, false);
        ASSERT_TRUE(device.start());
        test::netnsMarkReady(u"b-started"_s);
        EXPECT_TRUE(test::awaitNetnsMark(u"driver-done"_s, seconds(200)));
        EXPECT_EQ(device.app.quit(), std::optional<int>(0)) << device.app.tail().toStdString();
        return;
    }
    ASSERT_TRUE(test::awaitNetnsMark(u"b-started"_s, seconds(30)));
    // B's log, read from the shared folder; the program itself runs on B's side.
    const test::AppProcess deviceB(QStringLiteral(TOVRIN_EXECUTABLE), test::netnsDeviceFolder(u"b"_s));
    const auto markDone = qScopeGuard([] { test::netnsMarkReady(u"driver-done"_s); });
    // A stand-in device on A's side: its own responder announcing "dev-driver", a server that answers B's
    // probes as "dev-driver", and pushes of its counts.
    test::NetnsStandInDevice driver(u"dev-driver"_s, u"Plant driver"_s, addressOf(true));
    ASSERT_TRUE(driver.server.listen(QHostAddress(QHostAddress::AnyIPv4), test::kNetnsServerPort));
    test::await(driver.mdns->announcePresence(driver.info()));
    auto browsing = driver.mdns->startDiscovery(); // answers B's queries from the same socket set
    const auto listed = deviceB.waitFor(
        [](const test::AppLogLine& line) {
            return line.message == u"Peer discovered"_s && test::logValue(line, u"peerId"_s) == u"dev-driver"_s;
        },
        seconds(60));
    ASSERT_TRUE(listed) << deviceB.tail().toStdString();

    auto countsApplied = [&](qsizetype from, seconds limit) {
        return deviceB.waitFor(
            [](const test::AppLogLine& line) {
                return line.message == u"Peer changelog counts updated via WS notification"_s &&
                       test::logValue(line, u"peerId"_s) == u"dev-driver"_s;
            },
            limit, from);
    };
    qsizetype from = deviceB.lines().size();
    ASSERT_TRUE(driver.pushCounts(addressOf(false), 5));
    EXPECT_TRUE(countsApplied(from, seconds(10))) << deviceB.tail().toStdString();

    // The forged push leaves from 10.77.0.66; the address is gone again before B could probe it.
    ASSERT_TRUE(test::runNetnsIp({u"addr"_s, u"add"_s, u"10.77.0.66/24"_s, u"dev"_s, u"lan0"_s}));
    ASSERT_TRUE(test::runNetnsIp(
        {u"route"_s, u"replace"_s, u"10.77.0.2/32"_s, u"dev"_s, u"lan0"_s, u"src"_s, u"10.77.0.66"_s}));
    from = deviceB.lines().size();
    const bool forgedSent = driver.pushCounts(addressOf(false), 9);
    test::runNetnsIp({u"route"_s, u"del"_s, u"10.77.0.2/32"_s});
    test::runNetnsIp({u"addr"_s, u"del"_s, u"10.77.0.66/24"_s, u"dev"_s, u"lan0"_s});
    ASSERT_TRUE(forgedSent);
    const auto ignored = deviceB.waitFor(
        [](const test::AppLogLine& line) {
            return line.message == u"Message about a tracked peer from an address it is not known at — ignored"_s;
        },
        seconds(10), from);
    EXPECT_TRUE(ignored) << deviceB.tail().toStdString();
    EXPECT_FALSE(countsApplied(from, seconds(3))) << deviceB.tail().toStdString();
    test::await(driver.mdns->stopAnnouncing());
    test::await(driver.mdns->stopDiscovery());
    // A query cycle already under way listens to its end (two queries, 4.4 s at most) before the stand-in
    // goes; ended sooner, it would be left suspended when the process exits.
    test::runEventLoopUntil([] { return false; }, std::chrono::milliseconds(4500));
    driver.server.close();
}

} // namespace
} // namespace tovrin
