/*
 * Lists the machine's network interfaces that have a usable IPv4 address and sorts them into
 * Wi-Fi, Ethernet and other by reading small files under a sysfs folder. Qt supplies names, flags
 * and addresses, and kindOf() adds the kind from the folder of that name. The Wi-Fi address is
 * picked out of the same list, so both queries drop the same interfaces. Nothing is cached: a call
 * reads the state of that moment.
 */
#include "features/lan_discovery/data/network/system_network_interface_source.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>

namespace tovrin {

namespace {

// The DEVTYPE line of the interface's uevent file, empty when it has none.
QString sysfsDevType(const QString& folder) {
    QFile uevent(folder + QStringLiteral("/uevent"));
    if (!uevent.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    const QList<QByteArray> lines = uevent.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("DEVTYPE=")) {
            // "DEVTYPE=" is 8 characters long, so "DEVTYPE=wlan" gives "wlan".
            return QString::fromUtf8(line.mid(8)).trimmed();
        }
    }
    return {};
}

bool isUsableIpv4(const QHostAddress& address) {
    return address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback() && !address.isLinkLocal();
}

} // namespace

SystemNetworkInterfaceSource::SystemNetworkInterfaceSource(QString sysfsNetRoot)
    : m_sysfsNetRoot(std::move(sysfsNetRoot)) {}

NetworkInterfaceKind SystemNetworkInterfaceSource::kindOf(const QString& sysfsNetRoot, const QString& name) {
    // The name becomes one step of a path, so an empty name, a slash or a leading dot (as in "..")
    // would lead out of the interface's own folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))) {
        return NetworkInterfaceKind::other;
    }
    const QString folder = sysfsNetRoot + QLatin1Char('/') + name;
    const QString devType = sysfsDevType(folder);
    // Wireless is tested first: such an adapter also reports type 1 and has a device, so the last
    // test could take it for Ethernet.
    if (QFileInfo::exists(folder + QStringLiteral("/wireless")) ||
        QFileInfo::exists(folder + QStringLiteral("/phy80211")) || devType == QStringLiteral("wlan")) {
        return NetworkInterfaceKind::wifi;
    }
    QFile type(folder + QStringLiteral("/type"));
    // A DEVTYPE still present here is not "wlan", so "bridge", for one, ends as other without its
    // type being read.
    if (!devType.isEmpty() || !type.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return NetworkInterfaceKind::other;
    }
    const bool ether = type.readAll().trimmed() == "1";
    return ether && QFileInfo::exists(folder + QStringLiteral("/device")) ? NetworkInterfaceKind::ethernet
                                                                          : NetworkInterfaceKind::other;
}

QList<LocalNetworkInterface> SystemNetworkInterfaceSource::ipv4Interfaces() {
    QList<LocalNetworkInterface> result;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& platform : all) {
        const auto flags = platform.flags();
        // An interface that is down cannot be reached, whatever addresses it still holds.
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        LocalNetworkInterface entry{platform.name(), kindOf(m_sysfsNetRoot, platform.name()), {}};
        const QList<QNetworkAddressEntry> entries = platform.addressEntries();
        for (const QNetworkAddressEntry& address : entries) {
            if (isUsableIpv4(address.ip())) {
                entry.ipv4Addresses.append(address.ip().toString());
            }
        }
        // An interface with just IPv6, loopback or link-local (169.254.x.x) addresses is left out.
        if (!entry.ipv4Addresses.isEmpty()) {
            result.append(std::move(entry));
        }
    }
    return result;
}

// With several Wi-Fi interfaces the first in Qt's order wins, and of its addresses the first.
std::optional<QString> SystemNetworkInterfaceSource::wifiIpv4Address() {
    const QList<LocalNetworkInterface> interfaces = ipv4Interfaces();
    for (const LocalNetworkInterface& entry : interfaces) {
        if (entry.kind == NetworkInterfaceKind::wifi && !entry.ipv4Addresses.isEmpty()) {
            return entry.ipv4Addresses.front();
        }
    }
    return std::nullopt;
}

} // namespace tovrin
