/*
 * Checks how an interface is classified from its sysfs folder, and which addresses the source
 * reports on the running machine. The first test writes a made-up /sys/class/net tree into a
 * temporary folder and has kindOf() judge the entries there, so the verdicts do not depend on the
 * host. The second asks the real source and can check just the rules its answer has to keep, as
 * interfaces differ from machine to machine.
 */
#include "features/lan_discovery/data/network/system_network_interface_source.h"
#include "support/qstring_printers.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

using SysfsKind = NetworkInterfaceKind;

// One interface folder as the kernel publishes it under /sys/class/net.
struct SysfsInterface {
    const char* name;
    QByteArray type;    // empty: no type file
    QByteArray devType; // empty: no DEVTYPE line
    bool hasDevice = false;
    bool hasWireless = false;
    bool hasPhy80211 = false;
    SysfsKind expected = SysfsKind::other;
};

// Writes one folder from a table row. An empty or false field leaves its file, line or folder out
// altogether instead of writing an empty one.
void writeSysfsInterface(const QString& root, const SysfsInterface& entry) {
    const QString folder = root + QLatin1Char('/') + QString::fromUtf8(entry.name);
    QDir().mkpath(folder);
    if (!entry.type.isEmpty()) {
        test::writeTextFile(folder + QStringLiteral("/type"), entry.type + "\n");
    }
    // These lines are there for each entry, so the reader has to find DEVTYPE among others. For
    // wlan1 the file holds just these two.
    QByteArray uevent = "INTERFACE=" + QByteArray(entry.name) + "\nIFINDEX=3\n";
    if (!entry.devType.isEmpty()) {
        uevent += "DEVTYPE=" + entry.devType + "\n";
    }
    test::writeTextFile(folder + QStringLiteral("/uevent"), uevent);
    if (entry.hasDevice) {
        QDir().mkpath(folder + QStringLiteral("/device"));
    }
    if (entry.hasWireless) {
        QDir().mkpath(folder + QStringLiteral("/wireless"));
    }
    if (entry.hasPhy80211) {
        QDir().mkpath(folder + QStringLiteral("/phy80211"));
    }
}

TEST(SystemNetworkInterfaceSourceTest, TheKernelTellsWifiAndWiredEthernetApart) {
    const QString root = test::makeTestSubdir(QStringLiteral("sys-class-net"));
    // DEVTYPE wlan or a phy80211 folder is enough for Wi-Fi, as wlx00c0ca and wlan1 show. Type 1
    // with a device and no such mark is ethernet, unless a DEVTYPE says otherwise: eth0.10 has
    // both and is still other because it is a vlan.
    const std::vector<SysfsInterface> interfaces{
        {"wlp2s0", "1", "wlan", true, true, true, SysfsKind::wifi},
        {"wlan1", "1", "", true, false, true, SysfsKind::wifi},
        {"wlx00c0ca", "1", "wlan", true, false, false, SysfsKind::wifi},
        {"enp3s0", "1", "", true, false, false, SysfsKind::ethernet},
        {"eth0", "1", "", true, false, false, SysfsKind::ethernet},
        {"lan0", "1", "", false, false, false, SysfsKind::other}, // veth: no device behind it
        {"docker0", "1", "bridge", false, false, false, SysfsKind::other},
        {"eth0.10", "1", "vlan", true, false, false, SysfsKind::other},
        {"wwan0", "65534", "wwan", true, false, false, SysfsKind::other},
        {"tun0", "65534", "", false, false, false, SysfsKind::other},
        {"ib0", "32", "", true, false, false, SysfsKind::other},
        {"untyped", "", "", true, false, false, SysfsKind::other},
    };
    for (const SysfsInterface& entry : interfaces) {
        writeSysfsInterface(root, entry);
    }
    for (const SysfsInterface& entry : interfaces) {
        EXPECT_EQ(SystemNetworkInterfaceSource::kindOf(root, QString::fromUtf8(entry.name)), entry.expected)
            << entry.name;
    }
    // A name without a folder, a name that is a path and an empty name, which would lead to the
    // root itself, come out as other instead of failing.
    EXPECT_EQ(SystemNetworkInterfaceSource::kindOf(root, QStringLiteral("missing0")), SysfsKind::other);
    EXPECT_EQ(SystemNetworkInterfaceSource::kindOf(root, QStringLiteral("../") + root), SysfsKind::other);
    EXPECT_EQ(SystemNetworkInterfaceSource::kindOf(root, QString()), SysfsKind::other);
}

// On this machine: what the source lists is up, has IPv4 addresses, and holds no loopback or
// link-local address.
TEST(SystemNetworkInterfaceSourceTest, TheMachinesInterfacesCarryOnlyUsableAddresses) {
    SystemNetworkInterfaceSource source;
    const QList<LocalNetworkInterface> interfaces = source.ipv4Interfaces();
    // An empty list is a valid answer, as on a machine that has no network.
    for (const LocalNetworkInterface& entry : interfaces) {
        EXPECT_FALSE(entry.ipv4Addresses.isEmpty()) << entry.name.toStdString();
        for (const QString& address : entry.ipv4Addresses) {
            EXPECT_FALSE(address.startsWith(QStringLiteral("127."))) << address.toStdString();
            EXPECT_FALSE(address.startsWith(QStringLiteral("169.254."))) << address.toStdString();
            // A colon would mark an IPv6 address.
            EXPECT_FALSE(address.contains(QLatin1Char(':'))) << address.toStdString();
        }
    }
}

} // namespace
} // namespace tovrin
