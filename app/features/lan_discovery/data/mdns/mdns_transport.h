#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>

#include <functional>
#include <optional>

namespace tovrin {

// The address family of an mDNS group socket.
enum class MdnsFamily { ipv4, ipv6 };

// One packet as it arrived.
struct MdnsDatagram {
    QByteArray data;
    QHostAddress sender;
    quint16 senderPort = 0;
    // The interface it came in on; 0 when the socket could not tell.
    int interfaceIndex = 0;
    // Arrived on the private query socket rather than the shared group socket.
    bool onQuerySocket = false;
    // The family of the socket it came in on: an answer by multicast goes back on the same family.
    MdnsFamily family = MdnsFamily::ipv4;
};

// Where mDNS is spoken: the groups, their port and the interfaces. Tests point these at a namespace's
// own interfaces; the defaults are those of the protocol.
struct MdnsNetworkConfig {
    QHostAddress group{QStringLiteral("224.0.0.251")};
    quint16 port = 5353;
    // None: every up, multicast-capable, non-loopback interface that has an IPv4 address.
    std::optional<QList<QNetworkInterface>> interfaces;
    // Joined, when it can be, on the same interfaces and port as the IPv4 group. None: IPv4 only.
    std::optional<QHostAddress> ipv6Group{QHostAddress(QStringLiteral("ff02::fb"))};
};

// The usable IPv4 interfaces: those given, or the defaults described above.
QList<QNetworkInterface> mdnsInterfaces(const MdnsNetworkConfig& config);
// The IPv4 addresses of the interfaces.
QList<QHostAddress> mdnsInterfaceAddresses(const QList<QNetworkInterface>& interfaces);
// Whether a packet from `source` came from the link of an interface with these addresses: the source
// lies in one of their subnets, or is a link-local address (which never leaves its link).
bool mdnsSourceIsOnLink(const QHostAddress& source, const QList<QNetworkAddressEntry>& entries);

// Sends and receives mDNS packets. A responder and a querier speak through one of these; tests give
// them a fake.
class MdnsTransport {
public:
    using Receiver = std::function<void(const MdnsDatagram&)>;

    virtual ~MdnsTransport() = default;

    virtual void setReceiver(Receiver receiver) = 0;
    // The interfaces the group was joined on; empty means the system's default interface.
    virtual QList<QNetworkInterface> interfaces() const = 0;
    // The group port: a query from any other port is a legacy one-shot query.
    virtual quint16 groupPort() const = 0;
    // To the group on one interface (an invalid interface: the default one). `fromQuerySocket` sends
    // from a private port, so that answers come back by unicast to it alone. False when the send failed.
    virtual bool sendMulticast(const QByteArray& packet, const QNetworkInterface& interface,
                               bool fromQuerySocket = false) = 0;
    // To an asker of either family (an IPv6 link-local address carries its interface as scope id).
    virtual bool sendUnicast(const QByteArray& packet, const QHostAddress& to, quint16 port) = 0;
    // Whether `source` is on the link of the interface a packet came in on (0: of any joined interface).
    // Only such an asker is answered by unicast: anyone else could have us send answers anywhere.
    virtual bool isOnLink(const QHostAddress& source, int interfaceIndex) const = 0;

    // The family-aware view of the group sockets. A transport that speaks IPv4 only keeps the defaults,
    // which map onto the members above.
    virtual bool isOpen(MdnsFamily family) const { return family == MdnsFamily::ipv4; }
    // The interfaces the family's group was joined on; empty means the system's default interface.
    virtual QList<QNetworkInterface> groupInterfaces(MdnsFamily family) const {
        return family == MdnsFamily::ipv4 ? interfaces() : QList<QNetworkInterface>{};
    }
    // To the family's group on one interface, from the group socket. False when the send failed or the
    // family is not open.
    virtual bool sendToGroup(MdnsFamily family, const QByteArray& packet, const QNetworkInterface& interface) {
        return family == MdnsFamily::ipv4 && sendMulticast(packet, interface);
    }
};

} // namespace tovrin
