#include "features/lan_discovery/data/mdns/udp_mdns_transport.h"

#include "core/infrastructure/app/open_file_limit.h"
#include "features/lan_discovery/data/mdns/dns/dns_message_codec.h"

#include <QNetworkDatagram>
#include <QVariant>

namespace tovrin {

namespace {

constexpr int kMdnsMulticastTtl = 255;

bool hasIpv4Address(const QNetworkInterface& interface) {
    for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
        if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
            return true;
        }
    }
    return false;
}

void prepareMulticastSocket(QUdpSocket& socket) {
    socket.setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(kMdnsMulticastTtl));
    // Other programs on this host (a system daemon) hear what we send.
    socket.setSocketOption(QAbstractSocket::MulticastLoopbackOption, QVariant(1));
}

} // namespace

QList<QNetworkInterface> mdnsInterfaces(const MdnsNetworkConfig& config) {
    if (config.interfaces.has_value()) {
        return *config.interfaces;
    }
    QList<QNetworkInterface> usable;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::CanMulticast) &&
            !flags.testFlag(QNetworkInterface::IsLoopBack) && hasIpv4Address(interface)) {
            usable.append(interface);
        }
    }
    return usable;
}

QList<QHostAddress> mdnsInterfaceAddresses(const QList<QNetworkInterface>& interfaces) {
    QList<QHostAddress> addresses;
    for (const QNetworkInterface& interface : interfaces) {
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && !addresses.contains(entry.ip())) {
                addresses.append(entry.ip());
            }
        }
    }
    return addresses;
}

bool mdnsSourceIsOnLink(const QHostAddress& source, const QList<QNetworkAddressEntry>& entries) {
    QHostAddress address = source;
    bool isIpv4 = false;
    const quint32 ipv4 = source.toIPv4Address(&isIpv4);
    if (isIpv4) {
        address = QHostAddress(ipv4);
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol && address.isLinkLocal()) {
        return true;
    }
    if (address.protocol() == QAbstractSocket::IPv4Protocol &&
        address.isInSubnet(QHostAddress(QStringLiteral("169.254.0.0")), 16)) {
        return true;
    }
    for (const QNetworkAddressEntry& entry : entries) {
        if (entry.ip().protocol() == address.protocol() && entry.prefixLength() >= 0 &&
            address.isInSubnet(entry.ip(), entry.prefixLength())) {
            return true;
        }
    }
    return false;
}

UdpMdnsTransport::UdpMdnsTransport(MdnsNetworkConfig config, QObject* parent)
    : QObject(parent), m_config(std::move(config)) {
    connect(&m_ipv4.socket, &QUdpSocket::readyRead, this, [this] { readAll(m_ipv4.socket, false, MdnsFamily::ipv4); });
    connect(&m_ipv6.socket, &QUdpSocket::readyRead, this, [this] { readAll(m_ipv6.socket, false, MdnsFamily::ipv6); });
}

UdpMdnsTransport::~UdpMdnsTransport() = default;

const QHostAddress& UdpMdnsTransport::groupAddress(MdnsFamily family) const {
    return family == MdnsFamily::ipv6 ? *m_config.ipv6Group : m_config.group;
}

bool UdpMdnsTransport::open(bool withQuerySocket) {
    const QList<QNetworkInterface> usable = mdnsInterfaces(m_config);
    const bool ipv4 = openGroup(MdnsFamily::ipv4, usable);
    const bool ipv6 = m_config.ipv6Group.has_value() && openGroup(MdnsFamily::ipv6, usable);
    if (withQuerySocket && ipv4) {
        auto socket = std::make_unique<QUdpSocket>();
        if (socket->bind(QHostAddress::AnyIPv4, 0)) {
            prepareMulticastSocket(*socket);
            QUdpSocket* raw = socket.get();
            connect(raw, &QUdpSocket::readyRead, this, [this, raw] { readAll(*raw, true, MdnsFamily::ipv4); });
            m_querySocket = std::move(socket);
        }
    }
    return ipv4 || ipv6;
}

bool UdpMdnsTransport::openGroup(MdnsFamily family, const QList<QNetworkInterface>& interfaces) {
    Group& target = group(family);
    const bool isIpv6 = family == MdnsFamily::ipv6;
    const QHostAddress& address = groupAddress(family);
    const auto protocol = isIpv6 ? QAbstractSocket::IPv6Protocol : QAbstractSocket::IPv4Protocol;
    if (address.protocol() != protocol || !address.isMulticast()) {
        target.error = QStringLiteral("not a multicast group of its family: ") + address.toString();
        return false;
    }
    // AnyIPv6 binds IPv6 only, so the two sockets never both receive one IPv4 packet.
    if (!target.socket.bind(isIpv6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, m_config.port,
                            QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        target.error = target.socket.error() == QAbstractSocket::SocketResourceError ? OpenFileLimit::describeShortage()
                                                                                     : target.socket.errorString();
        return false;
    }
    prepareMulticastSocket(target.socket);
    for (const QNetworkInterface& interface : interfaces) {
        if (target.socket.joinMulticastGroup(address, interface)) {
            target.joined.append(interface);
        }
    }
    // An IPv6 socket that is in the group nowhere hears nothing: IPv4 carries on alone.
    if (isIpv6 && target.joined.isEmpty()) {
        target.error = QStringLiteral("the IPv6 group could not be joined on any interface");
        target.socket.close();
        return false;
    }
    target.open = true;
    return true;
}

bool UdpMdnsTransport::sendMulticast(const QByteArray& packet, const QNetworkInterface& interface,
                                     bool fromQuerySocket) {
    QUdpSocket& socket = fromQuerySocket && m_querySocket ? *m_querySocket : m_ipv4.socket;
    return m_ipv4.open && sendFrom(socket, MdnsFamily::ipv4, packet, interface);
}

bool UdpMdnsTransport::sendToGroup(MdnsFamily family, const QByteArray& packet, const QNetworkInterface& interface) {
    Group& target = group(family);
    return target.open && sendFrom(target.socket, family, packet, interface);
}

bool UdpMdnsTransport::sendFrom(QUdpSocket& socket, MdnsFamily family, const QByteArray& packet,
                                const QNetworkInterface& interface) {
    QHostAddress to = groupAddress(family);
    if (interface.isValid()) {
        socket.setMulticastInterface(interface);
        if (family == MdnsFamily::ipv6) {
            // ff02::fb is link-local: the scope names the link.
            to.setScopeId(interface.name());
        }
    }
    return socket.writeDatagram(packet, to, m_config.port) == packet.size();
}

bool UdpMdnsTransport::sendUnicast(const QByteArray& packet, const QHostAddress& to, quint16 port) {
    Group& target = group(to.protocol() == QAbstractSocket::IPv6Protocol ? MdnsFamily::ipv6 : MdnsFamily::ipv4);
    return target.open && target.socket.writeDatagram(packet, to, port) == packet.size();
}

bool UdpMdnsTransport::isOnLink(const QHostAddress& source, int interfaceIndex) const {
    QList<QNetworkAddressEntry> entries;
    if (interfaceIndex > 0) {
        // Read now: the interface's addresses may have changed since the group was joined.
        entries = QNetworkInterface::interfaceFromIndex(interfaceIndex).addressEntries();
    } else {
        for (const Group* joined : {&m_ipv4, &m_ipv6}) {
            for (const QNetworkInterface& interface : joined->joined) {
                entries += QNetworkInterface::interfaceFromIndex(interface.index()).addressEntries();
            }
        }
    }
    return mdnsSourceIsOnLink(source, entries);
}

void UdpMdnsTransport::readAll(QUdpSocket& socket, bool querySocket, MdnsFamily family) {
    while (socket.hasPendingDatagrams()) {
        // Read one byte past the limit, so that an oversized packet is seen as such and dropped.
        const QNetworkDatagram datagram = socket.receiveDatagram(DnsMessageCodec::kMaxPacketSize + 1);
        if (!datagram.isValid() || !m_receiver) {
            continue;
        }
        MdnsDatagram received{datagram.data(),
                              datagram.senderAddress(),
                              static_cast<quint16>(datagram.senderPort()),
                              static_cast<int>(datagram.interfaceIndex()),
                              querySocket,
                              family};
        // The sender address may come mapped into IPv6; answers go back to its IPv4 form.
        bool isIpv4 = false;
        const quint32 ipv4 = received.sender.toIPv4Address(&isIpv4);
        if (isIpv4) {
            received.sender = QHostAddress(ipv4);
            received.family = MdnsFamily::ipv4;
        }
        m_receiver(received);
    }
}

} // namespace tovrin
