#pragma once

#include "features/lan_discovery/domain/network/network_interface_source.h"

namespace tovrin {

// The interfaces as Qt lists them, each typed by what the kernel publishes under
// /sys/class/net/<name>: a wireless interface has "wireless" or "phy80211" (or DEVTYPE=wlan); a wired
// Ethernet adapter is of type 1 (ARPHRD_ETHER), is backed by a device and has no DEVTYPE (bridges,
// VLANs, tunnels and modems have one; veth and other software links have no device).
class SystemNetworkInterfaceSource final : public NetworkInterfaceSource {
public:
    explicit SystemNetworkInterfaceSource(QString sysfsNetRoot = QStringLiteral("/sys/class/net"));

    std::optional<QString> wifiIpv4Address() override;
    QList<LocalNetworkInterface> ipv4Interfaces() override;

    // The kind of the interface `name` as the folder `sysfsNetRoot` describes it; `other` when unknown.
    static NetworkInterfaceKind kindOf(const QString& sysfsNetRoot, const QString& name);

private:
    QString m_sysfsNetRoot;
};

} // namespace tovrin
