#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovrin {

// What the kernel says an interface is. Names alone do not tell (wlp2s0, enp3s0).
enum class NetworkInterfaceKind { wifi, ethernet, other };

// One network interface with its IPv4 addresses, in the platform's order.
struct LocalNetworkInterface {
    QString name;
    NetworkInterfaceKind kind = NetworkInterfaceKind::other;
    QStringList ipv4Addresses;

    bool operator==(const LocalNetworkInterface&) const = default;
};

// The platform's view of this machine's interfaces. Loopback and link-local addresses are left out.
class NetworkInterfaceSource {
public:
    virtual ~NetworkInterfaceSource() = default;

    // The IPv4 address of the Wi-Fi adapter, if one is connected.
    virtual std::optional<QString> wifiIpv4Address() = 0;
    // The interfaces that are up, with their IPv4 addresses, in the platform's order.
    virtual QList<LocalNetworkInterface> ipv4Interfaces() = 0;
};

} // namespace tovrin
