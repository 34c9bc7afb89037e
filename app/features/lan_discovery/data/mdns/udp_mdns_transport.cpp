#include "features/lan_discovery/data/mdns/udp_mdns_transport.h"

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

UdpMdnsTransport::UdpMdnsTransport(MdnsNetworkConfig config, QObject* parent)
    : QObject(parent), m_config(std::move(config)) {
    connect(&m_groupSocket, &QUdpSocket::readyRead, this, [this] { readAll(m_groupSocket, false); });
}

UdpMdnsTransport::~UdpMdnsTransport() = default;

bool UdpMdnsTransport::open(bool withQuerySocket) {
    if (!m_groupSocket.bind(QHostAddress::AnyIPv4, m_config.port,
                            QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        m_error = m_groupSocket.errorString();
        return false;
    }
    prepareMulticastSocket(m_groupSocket);
    for (const QNetworkInterface& interface : mdnsInterfaces(m_config)) {
        if (m_groupSocket.joinMulticastGroup(m_config.group, interface)) {
            m_joined.append(interface);
        }
    }
    if (withQuerySocket) {
        auto socket = std::make_unique<QUdpSocket>();
        if (socket->bind(QHostAddress::AnyIPv4, 0)) {
            prepareMulticastSocket(*socket);
            QUdpSocket* raw = socket.get();
            connect(raw, &QUdpSocket::readyRead, this, [this, raw] { readAll(*raw, true); });
            m_querySocket = std::move(socket);
        }
    }
    return true;
}

bool UdpMdnsTransport::sendMulticast(const QByteArray& packet, const QNetworkInterface& interface,
                                     bool fromQuerySocket) {
    QUdpSocket& socket = fromQuerySocket && m_querySocket ? *m_querySocket : m_groupSocket;
    if (interface.isValid()) {
        socket.setMulticastInterface(interface);
    }
    return socket.writeDatagram(packet, m_config.group, m_config.port) == packet.size();
}

bool UdpMdnsTransport::sendUnicast(const QByteArray& packet, const QHostAddress& to, quint16 port) {
    return m_groupSocket.writeDatagram(packet, to, port) == packet.size();
}

void UdpMdnsTransport::readAll(QUdpSocket& socket, bool querySocket) {
    while (socket.hasPendingDatagrams()) {
        // Read one byte past the limit, so that an oversized packet is seen as such and dropped.
        const QNetworkDatagram datagram = socket.receiveDatagram(DnsMessageCodec::kMaxPacketSize + 1);
        if (!datagram.isValid() || !m_receiver) {
            continue;
        }
        MdnsDatagram received{datagram.data(), datagram.senderAddress(), static_cast<quint16>(datagram.senderPort()),
                              static_cast<int>(datagram.interfaceIndex()), querySocket};
        // The sender address may come mapped into IPv6; answers go back to its IPv4 form.
        bool isIpv4 = false;
        const quint32 ipv4 = received.sender.toIPv4Address(&isIpv4);
        if (isIpv4) {
            received.sender = QHostAddress(ipv4);
        }
        m_receiver(received);
    }
}

} // namespace tovrin
