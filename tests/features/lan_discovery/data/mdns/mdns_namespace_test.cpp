#include "core/shared/logger/app_logger.h"
#include "features/lan_discovery/data/mdns/mdns_querier.h"
#include "features/lan_discovery/data/mdns/mdns_responder.h"
#include "support/event_loop_helpers.h"
#include "support/namespace_avahi.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"

#include <QFile>
#include <QProcess>
#include <qcoro/qcoroprocess.h>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using std::chrono::seconds;

MdnsNetworkConfig onInterface(const QString& name) {
    MdnsNetworkConfig config;
    config.interfaces = QList<QNetworkInterface>{QNetworkInterface::interfaceFromName(name)};
    return config;
}

// With both ends in one namespace, a packet that crosses the pair comes from one of our own addresses:
// the kernel drops it unless told that such sources are fine.
bool acceptLocalSources() {
    for (const char* interface : {"all", "lan0", "lan1"}) {
        QFile setting(QStringLiteral("/proc/sys/net/ipv4/conf/%1/accept_local").arg(QLatin1String(interface)));
        if (!setting.open(QIODevice::WriteOnly) || setting.write("1") != 1) {
            return false;
        }
    }
    return true;
}

// This device's record on lan0, with the interface's address filled in.
std::shared_ptr<MdnsServiceZone> zoneWithOwnRecord() {
    auto zone = std::make_shared<MdnsServiceZone>();
    zone->add(*buildOwnMdnsServiceRecord(u"velk-sync-dev-a"_s, 8765, {"device_id=dev-a", "device_name=Bench A"},
                                         onInterface(u"lan0"_s)));
    return zone;
}

// On the interface named, or on every usable one (both ends of the pair) without a name.
QList<MdnsServiceEntry> discoverOn(const std::shared_ptr<Scheduler>& scheduler, const QString& interface = {}) {
    return test::await(
        runMdnsInterfaceBurstDiscovery(
            scheduler, AppLogger::discovery(),
            udpMdnsQueryTransportFactory(interface.isEmpty() ? MdnsNetworkConfig{} : onInterface(interface))),
        seconds(20));
}

// Runs an avahi tool while our event loop goes on, so that our responder answers what it asks.
QString runAvahiTool(const QString& tool, const QStringList& arguments) {
    QProcess process;
    process.start(tool, arguments);
    auto finished = [](QProcess* running) -> QCoro::Task<QString> {
        co_await qCoro(running).waitForFinished(std::chrono::milliseconds(10000));
        co_return QString::fromUtf8(running->readAllStandardOutput());
    }(&process);
    return test::await(std::move(finished), seconds(15));
}

// The querier asks on both ends of the pair and hears the responder on each: it reports it once.
TEST(MdnsNamespaceTest, AQuerierFindsAResponderOnTheOtherEndOnce) {
    TOVRIN_IN_NETWORK_NAMESPACE();
    ASSERT_TRUE(acceptLocalSources());
    auto scheduler = std::make_shared<QtScheduler>();
    auto responder = startMdnsResponder(zoneWithOwnRecord(), scheduler, AppLogger::discovery(), onInterface(u"lan0"_s));
    ASSERT_TRUE(responder.isRight()) << responder.left().toString().toStdString();

    const QList<MdnsServiceEntry> entries = discoverOn(scheduler);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].fullName, u"velk-sync-dev-a._velk-sync._tcp.local."_s);
    EXPECT_EQ(entries[0].port, 8765);
    EXPECT_EQ(entries[0].ipv4Addresses,
              QList<QHostAddress>{QHostAddress(QString::fromLatin1(test::kNetnsLan0Address))});
    EXPECT_EQ(entries[0].txt, (QList<QByteArray>{"device_id=dev-a", "device_name=Bench A"}));
}

// Our responder and a system daemon share port 5353 on one host; each sees the other's services.
TEST(MdnsNamespaceTest, AnAvahiDaemonSeesOurServiceAndWeSeeItsService) {
    TOVRIN_IN_NETWORK_NAMESPACE();
    ASSERT_TRUE(acceptLocalSources());
    test::NamespaceAvahiDaemon daemon(u"tovrin-avahi"_s, {u"lan1"_s});
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    auto scheduler = std::make_shared<QtScheduler>();
    auto responder = startMdnsResponder(zoneWithOwnRecord(), scheduler, AppLogger::discovery(), onInterface(u"lan0"_s));
    ASSERT_TRUE(responder.isRight()) << responder.left().toString().toStdString();

    QString listing;
    for (int attempt = 0; attempt < 5 && !listing.contains(u"=;lan1;IPv4;velk-sync-dev-a;"_s); ++attempt) {
        listing = runAvahiTool(u"avahi-browse"_s, {u"-rpt"_s, u"_velk-sync._tcp"_s});
    }
    EXPECT_TRUE(listing.contains(u"=;lan1;IPv4;velk-sync-dev-a;_velk-sync._tcp;local;tovrin-deva.local;10.77.0.1;"
                                 u"8765;\"device_name=Bench A\" \"device_id=dev-a\""_s))
        << listing.toStdString() << "\n"
        << daemon.daemonLog().toStdString();

    QProcess publish;
    publish.start(u"avahi-publish"_s,
                  {u"-s"_s, u"velk-sync-dev-z"_s, u"_velk-sync._tcp"_s, u"9001"_s, u"device_id=dev-z"_s});
    ASSERT_TRUE(publish.waitForStarted(5000));
    QList<MdnsServiceEntry> entries;
    const auto published = [&entries] {
        for (const MdnsServiceEntry& entry : entries) {
            if (entry.fullName == u"velk-sync-dev-z._velk-sync._tcp.local."_s) {
                return entry;
            }
        }
        return MdnsServiceEntry{};
    };
    // The daemon probes its name for about a second before it answers for it.
    for (int attempt = 0; attempt < 4 && published().port == 0; ++attempt) {
        entries = discoverOn(scheduler, u"lan0"_s);
    }
    publish.kill();
    publish.waitForFinished(5000);
    const MdnsServiceEntry found = published();
    EXPECT_EQ(found.port, 9001);
    EXPECT_EQ(found.ipv4Addresses, QList<QHostAddress>{QHostAddress(QString::fromLatin1(test::kNetnsLan1Address))});
    EXPECT_EQ(found.txt, QList<QByteArray>{"device_id=dev-z"});
}

} // namespace
} // namespace tovrin
