// The default address snapshot against the kernel's real interfaces.

#include "features/lan_discovery/domain/services/network_interface_poll_refresher.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/netns_launch.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"
#include "watcher_test_repository.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QProcess>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

// Runs `ip` with the arguments of `line`; whether it succeeded (its output goes to the test's log if not).
bool ipSucceeds(const char* line) {
    QProcess ip;
    ip.setProcessChannelMode(QProcess::MergedChannels);
    ip.start(test::findNetnsTool(QStringLiteral("ip")), QString::fromUtf8(line).split(QLatin1Char(' ')));
    const bool ok = ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
    if (!ok) {
        ADD_FAILURE() << "ip " << line << ": " << ip.readAll().toStdString();
    }
    return ok;
}

QString interfaceOf(const QString& entry) {
    return entry.left(entry.indexOf(QLatin1Char(':')));
}

// Whether each interface's entries stand together.
bool groupedByInterface(const QStringList& snapshot) {
    QStringList seen;
    for (const QString& entry : snapshot) {
        const QString name = interfaceOf(entry);
        if (!seen.isEmpty() && seen.back() == name) {
            continue;
        }
        if (seen.contains(name)) {
            return false;
        }
        seen.append(name);
    }
    return true;
}

// Whatever this machine has: every entry is an interface of it and an address that is neither loopback
// nor link-local, and each interface's entries stand together.
TEST(AddressSnapshotTest, TheMachinesSnapshotHoldsNoLoopbackOrLinkLocalAddress) {
    QStringList names;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& platform : interfaces) {
        names.append(platform.name());
    }
    const QStringList snapshot = NetworkInterfacePollRefresher::currentAddresses();
    for (const QString& entry : snapshot) {
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        ASSERT_GT(colon, 0) << entry.toStdString();
        const QString name = entry.left(colon);
        const QHostAddress address(entry.mid(colon + 1));
        EXPECT_TRUE(names.contains(name)) << entry.toStdString();
        EXPECT_FALSE(address.isNull()) << entry.toStdString();
        EXPECT_FALSE(address.isLoopback()) << entry.toStdString();
        EXPECT_FALSE(address.isLinkLocal()) << entry.toStdString();
    }
    EXPECT_TRUE(groupedByInterface(snapshot)) << snapshot.join(QLatin1Char(' ')).toStdString();
}

// In a namespace of known addresses: both families, interface by interface, the veth pair's IPv6
// link-local addresses and lo's left out; an address added later is a change the poll hands on.
TEST(AddressSnapshotTest, KnownAddressesAreListedAndAnAddedOneIsAChange) {
    TOVRIN_IN_NETWORK_NAMESPACE();
    ASSERT_TRUE(ipSucceeds("addr add fd77::1/64 dev lan0 nodad"));
    ASSERT_TRUE(ipSucceeds("-6 addr add fe80::77/64 dev lan1 nodad"));

    // The order of interfaces and of families within one is the kernel's: compare sorted, and check
    // the grouping apart.
    const QStringList snapshot = NetworkInterfacePollRefresher::currentAddresses();
    QStringList sorted = snapshot;
    sorted.sort();
    EXPECT_EQ(sorted, (QStringList{QStringLiteral("lan0:10.77.0.1"), QStringLiteral("lan0:fd77::1"),
                                   QStringLiteral("lan1:10.77.0.2")}));
    EXPECT_TRUE(groupedByInterface(snapshot)) << snapshot.join(QLatin1Char(' ')).toStdString();

    test::LogCapture logs;
    auto repository = std::make_shared<test::WatcherTestRepository>();
    NetworkInterfacePollRefresher refresher(repository, std::make_shared<test::FakeScheduler>());
    test::await(refresher.checkOnce());
    ASSERT_TRUE(ipSucceeds("addr add 10.77.0.9/24 dev lan1"));
    test::await(refresher.checkOnce());
    EXPECT_EQ(repository->networkChanges, 1);
    const QList<LogEntry> changed =
        logs.withMessage(QStringLiteral("Local network addresses changed — handling network change"));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.front().data->at("current"), "lan0:10.77.0.1,lan0:fd77::1,lan1:10.77.0.2,lan1:10.77.0.9");
}

} // namespace
} // namespace tovrin
