#include "support/ctest_properties.h"
#include "support/namespace_avahi.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using test::NamespaceAvahiDaemon;

// Real-time mDNS between namespaces: one such suite runs at a time.
TOVRIN_CTEST_RESOURCE_LOCK(NamespaceAvahiTest, test::kMdnsInNamespacesLock);

// The rig the mDNS tests stand on: each side's own daemon, reached over its own bus, sees the service the
// other side's daemon publishes over the veth pair, and nothing of the machine's network.
TEST(NamespaceAvahiTest, DaemonsInTwoNamespacesSeeEachOthersServices) {
    TOVRIN_IN_TWO_NETWORK_NAMESPACES(side);
    const bool publisher = side == test::NetnsSide::lan0;
    NamespaceAvahiDaemon daemon(publisher ? QStringLiteral("tovrin-lan0") : QStringLiteral("tovrin-lan1"),
                                {publisher ? QStringLiteral("lan0") : QStringLiteral("lan1")});
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();

    if (publisher) {
        QProcess publish;
        publish.start(QStringLiteral("avahi-publish"),
                      {QStringLiteral("-s"), QStringLiteral("velk-sync-rigcheck"), QStringLiteral("_velk-sync._tcp"),
                       QStringLiteral("8765"), QStringLiteral("device_id=rigcheck")});
        ASSERT_TRUE(publish.waitForStarted(5000));
        test::netnsMarkReady(QStringLiteral("published"));
        EXPECT_TRUE(test::netnsAwaitReady(QStringLiteral("browsed"), std::chrono::seconds(30)));
        publish.kill();
        publish.waitForFinished(5000);
        return;
    }
    ASSERT_TRUE(test::netnsAwaitReady(QStringLiteral("published")));
    QString listing;
    for (int attempt = 0; attempt < 5 && !listing.contains(QLatin1String("velk-sync-rigcheck")); ++attempt) {
        listing = NamespaceAvahiDaemon::runTool(QStringLiteral("avahi-browse"),
                                                {QStringLiteral("-rpt"), QStringLiteral("_velk-sync._tcp")});
    }
    test::netnsMarkReady(QStringLiteral("browsed"));
    EXPECT_TRUE(listing.contains(QLatin1String("=;lan1;IPv4;velk-sync-rigcheck;_velk-sync._tcp;local;tovrin-lan0.local;"
                                               "10.77.0.1;8765;\"device_id=rigcheck\"")))
        << listing.toStdString() << "\n"
        << daemon.daemonLog().toStdString();
}

} // namespace
} // namespace tovrin
