/*
 * Replaces the socket layer with a list of decoded outgoing messages and a way to push packets in.
 * The send calls append to one list in call order and then report success or failure from the
 * flags, while deliver() encodes a message and hands it to the receiver that was set. No network
 * is touched: the interfaces and the open families are what the test states.
 */
#pragma once

#include "features/lan_discovery/data/mdns/dns/dns_message_codec.h"
#include "features/lan_discovery/data/mdns/mdns_transport.h"

#include <QList>

#include <optional>

namespace tovrin::test {

// A transport that records what is sent and delivers what a test hands it.
class FakeMdnsTransport final : public MdnsTransport {
public:
    struct Sent {
        DnsMessage message;
        bool multicast = false;
        QString interface; // multicast: the interface name ("" for the default one)
        bool fromQuerySocket = false;
        QHostAddress to; // unicast
        quint16 port = 0;
        MdnsFamily family = MdnsFamily::ipv4; // multicast: the group's family
    };

    explicit FakeMdnsTransport(QList<QNetworkInterface> joined = {}) : m_joined(std::move(joined)) {}

    // Opens the IPv6 group on these interfaces (empty: the default one).
    void openIpv6(QList<QNetworkInterface> joined = {}) {
        ipv6Open = true;
        m_joined6 = std::move(joined);
    }

    void setReceiver(Receiver receiver) override { m_receiver = std::move(receiver); }
    QList<QNetworkInterface> interfaces() const override { return m_joined; }
    quint16 groupPort() const override { return 5353; }
    bool sendMulticast(const QByteArray& packet, const QNetworkInterface& interface, bool fromQuerySocket) override {
        // The attempt is recorded even when failSends makes the call report failure, so a test can
        // see what was tried. The family stays at its default, IPv4, and ipv4Open is not consulted
        // here, unlike in sendToGroup().
        sent.append({decoded(packet), true, interface.name(), fromQuerySocket, {}, 0});
        return !failSends;
    }
    bool sendUnicast(const QByteArray& packet, const QHostAddress& to, quint16 port) override {
        sent.append({decoded(packet),
                     false,
                     {},
                     false,
                     to,
                     port,
                     to.protocol() == QAbstractSocket::IPv6Protocol ? MdnsFamily::ipv6 : MdnsFamily::ipv4});
        return !failSends;
    }
    bool isOnLink(const QHostAddress& source, int) const override { return !offLink.contains(source); }
    bool isOpen(MdnsFamily family) const override { return family == MdnsFamily::ipv6 ? ipv6Open : ipv4Open; }
    QList<QNetworkInterface> groupInterfaces(MdnsFamily family) const override {
        return family == MdnsFamily::ipv6 ? m_joined6 : m_joined;
    }
    bool sendToGroup(MdnsFamily family, const QByteArray& packet, const QNetworkInterface& interface) override {
        sent.append({decoded(packet), true, interface.name(), false, {}, 0, family});
        // A closed family also reports failure, but the message has been recorded by then.
        return isOpen(family) && !failSends;
    }

    bool hasReceiver() const { return static_cast<bool>(m_receiver); }
    // The family follows the sender's address.
    void deliver(const DnsMessage& message, const QHostAddress& sender, quint16 port = 5353, int interfaceIndex = 0) {
        deliverBytes(DnsMessageCodec::encode(message), sender, port, interfaceIndex);
    }
    void deliverBytes(const QByteArray& bytes, const QHostAddress& sender, quint16 port = 5353,
                      int interfaceIndex = 0) {
        const MdnsFamily family =
            sender.protocol() == QAbstractSocket::IPv6Protocol ? MdnsFamily::ipv6 : MdnsFamily::ipv4;
        // Without a receiver the packet is dropped and no error is raised.
        if (m_receiver) {
            m_receiver({bytes, sender, port, interfaceIndex, false, family});
        }
    }
    // Empties the list as it returns it, so the next check sees just what was sent after this
    // call.
    QList<Sent> takeSent() { return std::exchange(sent, {}); }

    QList<Sent> sent;
    bool failSends = false;
    // Askers that are not on the link; every other one is.
    QList<QHostAddress> offLink;
    bool ipv4Open = true;
    bool ipv6Open = false;

private:
    static DnsMessage decoded(const QByteArray& packet) {
        auto result = DnsMessageCodec::decode(packet);
        // Bytes that do not decode are recorded as a default message, so the number of entries
        // still matches the number of sends.
        return result.isRight() ? result.right() : DnsMessage{};
    }

    QList<QNetworkInterface> m_joined;
    QList<QNetworkInterface> m_joined6;
    Receiver m_receiver;
};

} // namespace tovrin::test
