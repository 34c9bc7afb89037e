#include "core/domain/services/runtime/clock.h"
#include "core/shared/logger/app_logger.h"
#include "features/lan_discovery/data/mdns/dns/dns_txt_strings.h"
#include "features/lan_discovery/data/mdns/mdns_querier.h"
#include "features/lan_discovery/data/mdns/mdns_responder.h"
#include "features/lan_discovery/data/mdns/udp_mdns_transport.h"
#include "support/ctest_properties.h"
#include "support/event_loop_helpers.h"
#include "support/namespace_avahi.h"
#include "support/network_namespace.h"
#include "support/qstring_printers.h"

#include <QFile>
#include <QProcess>
#include <QUdpSocket>
#include <qcoro/qcoroprocess.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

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
std::shared_ptr<MdnsServiceZone> zoneWithOwnRecord(QList<QByteArray> txt = {"device_id=dev-a", "device_name=Bench A"}) {
    auto zone = std::make_shared<MdnsServiceZone>();
    zone->add(*buildOwnMdnsServiceRecord(u"velk-sync-dev-a"_s, 8765, std::move(txt), onInterface(u"lan0"_s)));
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

// Real-time mDNS between namespaces: one such suite runs at a time.
TOVRIN_CTEST_RESOURCE_LOCK(MdnsNamespaceTest, test::kMdnsInNamespacesLock);

// The querier asks on both ends of the pair and hears each responder on each end: it reports each once.
TEST(MdnsNamespaceTest, AQuerierFindsEachResponderOnceThoughItAsksOnBothEnds) {
    TOVRIN_IN_NETWORK_NAMESPACE();
    ASSERT_TRUE(acceptLocalSources());
    auto scheduler = std::make_shared<QtScheduler>();
    auto responder = startMdnsResponder(zoneWithOwnRecord(), scheduler, AppLogger::discovery(), onInterface(u"lan0"_s));
    ASSERT_TRUE(responder.isRight()) << responder.left().toString().toStdString();
    auto otherZone = std::make_shared<MdnsServiceZone>();
    otherZone->add(*buildOwnMdnsServiceRecord(u"velk-sync-dev-b"_s, 8766, {"device_id=dev-b"}, onInterface(u"lan1"_s)));
    auto other = startMdnsResponder(otherZone, scheduler, AppLogger::discovery(), onInterface(u"lan1"_s));
    ASSERT_TRUE(other.isRight()) << other.left().toString().toStdString();

    QList<MdnsServiceEntry> entries = discoverOn(scheduler);
    ASSERT_EQ(entries.size(), 2);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.fullName < b.fullName; });
    EXPECT_EQ(entries[0].fullName, u"velk-sync-dev-a._velk-sync._tcp.local."_s);
    EXPECT_EQ(entries[0].port, 8765);
    EXPECT_EQ(entries[0].ipv4Addresses,
              QList<QHostAddress>{QHostAddress(QString::fromLatin1(test::kNetnsLan0Address))});
    EXPECT_EQ(entries[0].txt, (QList<QByteArray>{"device_id=dev-a", "device_name=Bench A"}));
    EXPECT_EQ(entries[1].fullName, u"velk-sync-dev-b._velk-sync._tcp.local."_s);
    EXPECT_EQ(entries[1].port, 8766);
    EXPECT_EQ(entries[1].ipv4Addresses,
              QList<QHostAddress>{QHostAddress(QString::fromLatin1(test::kNetnsLan1Address))});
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

QStringList interfaceNames(const QList<QNetworkInterface>& interfaces) {
    QStringList names;
    for (const QNetworkInterface& interface : interfaces) {
        names.append(interface.name());
    }
    return names;
}

// Lists our service with avahi-browse until the lines wanted are there (the daemon may still be probing
// its own names on the first tries).
QString browseUntilListed(const QStringList& wanted) {
    QString listing;
    const auto complete = [&listing, &wanted] {
        return std::all_of(wanted.cbegin(), wanted.cend(),
                           [&listing](const QString& line) { return listing.contains(line); });
    };
    for (int attempt = 0; attempt < 5 && !complete(); ++attempt) {
        listing = runAvahiTool(u"avahi-browse"_s, {u"-rpt"_s, u"_velk-sync._tcp"_s});
    }
    return listing;
}

// The line of one resolved service ("=;interface;protocol;name;…") split into its fields.
QStringList resolvedLine(const QString& listing, const QString& prefix) {
    for (const QString& line : listing.split(u'\n')) {
        if (line.startsWith(prefix)) {
            return line.split(u';');
        }
    }
    return {};
}

// avahi-browse writes a TXT record as quoted strings with '"' and '\' escaped by a backslash and every
// other byte outside printable ASCII as a backslash and three decimal digits.
QList<QByteArray> decodeAvahiTxt(const QString& field) {
    const QByteArray text = field.toLatin1();
    QList<QByteArray> strings;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!quoted) {
            if (c == '"') {
                quoted = true;
                current.clear();
            }
        } else if (c == '"') {
            quoted = false;
            strings.append(current);
        } else if (c == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            current.append(static_cast<char>(text.mid(i + 1, 3).toInt()));
            i += 3;
        } else if (c == '\\' && i + 1 < text.size()) {
            current.append(text[++i]);
        } else {
            current.append(c);
        }
    }
    return strings;
}

// Both group sockets open where they can; failing to open one family leaves the other, and only when
// neither opens does the responder fail to start.
TEST(MdnsNamespaceTest, TheResponderStartsOnEitherFamilyAndFailsOnlyWithoutBoth) {
    TOVRIN_IN_NETWORK_NAMESPACE();
    const MdnsNetworkConfig config = onInterface(u"lan0"_s);
    {
        UdpMdnsTransport transport(config);
        ASSERT_TRUE(transport.open());
        EXPECT_TRUE(transport.isOpen(MdnsFamily::ipv4));
        EXPECT_TRUE(transport.isOpen(MdnsFamily::ipv6)) << transport.ipv6Error().toStdString();
        EXPECT_EQ(interfaceNames(transport.groupInterfaces(MdnsFamily::ipv6)), QStringList{u"lan0"_s});
        EXPECT_EQ(interfaceNames(transport.interfaces()), QStringList{u"lan0"_s});
    }
    {
        MdnsNetworkConfig ipv4Only = config;
        ipv4Only.ipv6Group.reset();
        UdpMdnsTransport transport(ipv4Only);
        ASSERT_TRUE(transport.open());
        EXPECT_FALSE(transport.isOpen(MdnsFamily::ipv6));
    }
    // Another program holding the port without sharing it keeps us off that family alone.
    QUdpSocket ipv6Holder;
    ASSERT_TRUE(ipv6Holder.bind(QHostAddress::AnyIPv6, config.port, QAbstractSocket::DontShareAddress));
    {
        UdpMdnsTransport transport(config);
        ASSERT_TRUE(transport.open());
        EXPECT_TRUE(transport.isOpen(MdnsFamily::ipv4));
        EXPECT_FALSE(transport.isOpen(MdnsFamily::ipv6));
        EXPECT_FALSE(transport.ipv6Error().isEmpty());
    }
    auto scheduler = std::make_shared<QtScheduler>();
    QUdpSocket ipv4Holder;
    ASSERT_TRUE(ipv4Holder.bind(QHostAddress::AnyIPv4, config.port, QAbstractSocket::DontShareAddress));
    ipv6Holder.close();
    {
        auto ipv6Alone = startMdnsResponder(zoneWithOwnRecord(), scheduler, AppLogger::discovery(), config);
        ASSERT_TRUE(ipv6Alone.isRight()) << ipv6Alone.left().toString().toStdString();
        EXPECT_TRUE(ipv6Alone.right()->isRunning());
    }
    ASSERT_TRUE(ipv6Holder.bind(QHostAddress::AnyIPv6, config.port, QAbstractSocket::DontShareAddress));
    auto neither = startMdnsResponder(zoneWithOwnRecord(), scheduler, AppLogger::discovery(), config);
    ASSERT_TRUE(neither.isLeft());
    EXPECT_TRUE(neither.left().errorMessage().startsWith(u"mDNS socket could not be opened: "_s))
        << neither.left().toString().toStdString();
}

// avahi on lan1 asks over both families; our responder on lan0 answers each on its own, so avahi
// resolves our service on IPv6 as well as on IPv4.
TEST(MdnsNamespaceTest, AnAvahiDaemonSpeakingIpv6ResolvesOurServiceOverIpv6Too) {
    TOVRIN_IN_NETWORK_NAMESPACE();
    ASSERT_TRUE(acceptLocalSources());
    test::NamespaceAvahiDaemon daemon(u"tovrin-avahi"_s, {u"lan1"_s}, true);
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    auto scheduler = std::make_shared<QtScheduler>();
    auto responder = startMdnsResponder(zoneWithOwnRecord(), scheduler, AppLogger::discovery(), onInterface(u"lan0"_s));
    ASSERT_TRUE(responder.isRight()) << responder.left().toString().toStdString();

    const QString listing = browseUntilListed({u"=;lan1;IPv4;velk-sync-dev-a;"_s, u"=;lan1;IPv6;velk-sync-dev-a;"_s});
    const QStringList overIpv6 = resolvedLine(listing, u"=;lan1;IPv6;velk-sync-dev-a;"_s);
    ASSERT_EQ(overIpv6.size(), 10) << listing.toStdString() << "\n" << daemon.daemonLog().toStdString();
    EXPECT_EQ(overIpv6.mid(4, 3), (QStringList{u"_velk-sync._tcp"_s, u"local"_s, u"tovrin-deva.local"_s}));
    // The records served are unchanged: the host's IPv4 address, asked and answered over IPv6.
    EXPECT_EQ(overIpv6[7], QString::fromLatin1(test::kNetnsLan0Address));
    EXPECT_EQ(overIpv6[8], u"8765"_s);
    EXPECT_EQ(decodeAvahiTxt(overIpv6[9]), (QList<QByteArray>{"device_name=Bench A", "device_id=dev-a"}));
}

class FixedTestClock final : public Clock {
public:
    DateTime now() override { return DateTime::fromMillisecondsSinceEpoch(1'700'000'000'000, true); }
};

// A 300-character name of three-byte characters: every TXT string fits its 255 bytes, and avahi
// resolves the record with the name cut at a character boundary.
TEST(MdnsNamespaceTest, ALongNonAsciiDeviceNameReachesAvahiCutAtACharacterBoundary) {
    TOVRIN_IN_NETWORK_NAMESPACE();
    ASSERT_TRUE(acceptLocalSources());
    const QString longName(300, QChar(0x8A2D)); // 設
    LocalDeviceInfo::Fields fields;
    fields.deviceId = u"dev-a"_s;
    fields.userId = u"user-a"_s;
    fields.deviceName = longName;
    fields.localIpAddress = QString::fromLatin1(test::kNetnsLan0Address);
    fields.wsPort = 8765;
    FixedTestClock clock;
    const QList<QByteArray> txt =
        txtStringsFromAttributes(MdnsTxtProcessor::buildAttributes(LocalDeviceInfo(fields), clock));
    for (const QByteArray& string : txt) {
        EXPECT_LE(string.size(), 255) << string.left(20).toStdString();
    }
    const QString expectedName = MdnsTxtProcessor::fitValue(u"device_name"_s, longName);
    ASSERT_EQ(expectedName, longName.left(80)); // 253 bytes less the key: 80 whole characters of 3 bytes
    ASSERT_TRUE(txt.contains("device_name=" + expectedName.toUtf8()));

    test::NamespaceAvahiDaemon daemon(u"tovrin-avahi"_s, {u"lan1"_s});
    ASSERT_TRUE(daemon.start()) << daemon.error().toStdString();
    auto scheduler = std::make_shared<QtScheduler>();
    auto responder =
        startMdnsResponder(zoneWithOwnRecord(txt), scheduler, AppLogger::discovery(), onInterface(u"lan0"_s));
    ASSERT_TRUE(responder.isRight()) << responder.left().toString().toStdString();

    const QString listing = browseUntilListed({u"=;lan1;IPv4;velk-sync-dev-a;"_s});
    const QStringList resolved = resolvedLine(listing, u"=;lan1;IPv4;velk-sync-dev-a;"_s);
    ASSERT_EQ(resolved.size(), 10) << listing.toStdString() << "\n" << daemon.daemonLog().toStdString();
    const QList<QByteArray> received = decodeAvahiTxt(resolved[9]);
    // avahi lists the strings last to first.
    EXPECT_EQ(QList<QByteArray>(received.crbegin(), received.crend()), txt) << resolved[9].toStdString();
    const DnsTxtAttributes attributes = attributesFromTxtStrings(received);
    EXPECT_EQ(attributes.attributes.value(u"device_name"_s), expectedName);
}

} // namespace
} // namespace tovrin
