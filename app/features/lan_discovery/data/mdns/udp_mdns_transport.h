#pragma once

#include "features/lan_discovery/data/mdns/mdns_transport.h"

#include <QObject>
#include <QString>
#include <QUdpSocket>

#include <memory>

namespace tovrin {

// mDNS over QUdpSocket, IPv4 and, when it can, IPv6. Each group socket binds the group port shared with
// other programs (ShareAddress | ReuseAddressHint), so it runs beside a system daemon holding 5353, and
// joins its group on every interface; packets to a group go out with TTL (hop limit) 255, one interface
// at a time. The IPv6 socket is optional: without an IPv6 stack, or on interfaces without IPv6, the
// transport speaks IPv4 alone.
class UdpMdnsTransport final : public QObject, public MdnsTransport {
    Q_OBJECT
public:
    explicit UdpMdnsTransport(MdnsNetworkConfig config, QObject* parent = nullptr);
    ~UdpMdnsTransport() override;

    // Binds and joins both families; false with `error()` only when neither group socket can be opened.
    // A join that fails on one interface drops that interface only; an IPv6 socket that joins nowhere is
    // closed. `withQuerySocket` also opens the private (IPv4) query socket.
    bool open(bool withQuerySocket = false);
    // Why a family's socket is not open; empty when it is (or IPv6 was not asked for).
    const QString& error() const { return m_ipv4.error; }
    const QString& ipv6Error() const { return m_ipv6.error; }

    void setReceiver(Receiver receiver) override { m_receiver = std::move(receiver); }
    QList<QNetworkInterface> interfaces() const override { return m_ipv4.joined; }
    quint16 groupPort() const override { return m_config.port; }
    bool sendMulticast(const QByteArray& packet, const QNetworkInterface& interface,
                       bool fromQuerySocket = false) override;
    bool sendUnicast(const QByteArray& packet, const QHostAddress& to, quint16 port) override;
    bool isOnLink(const QHostAddress& source, int interfaceIndex) const override;

    bool isOpen(MdnsFamily family) const override { return group(family).open; }
    QList<QNetworkInterface> groupInterfaces(MdnsFamily family) const override { return group(family).joined; }
    bool sendToGroup(MdnsFamily family, const QByteArray& packet, const QNetworkInterface& interface) override;

private:
    struct Group {
        QUdpSocket socket;
        QList<QNetworkInterface> joined;
        bool open = false;
        QString error;
    };

    const Group& group(MdnsFamily family) const { return family == MdnsFamily::ipv6 ? m_ipv6 : m_ipv4; }
    Group& group(MdnsFamily family) { return family == MdnsFamily::ipv6 ? m_ipv6 : m_ipv4; }
    const QHostAddress& groupAddress(MdnsFamily family) const;
    bool openGroup(MdnsFamily family, const QList<QNetworkInterface>& interfaces);
    bool sendFrom(QUdpSocket& socket, MdnsFamily family, const QByteArray& packet, const QNetworkInterface& interface);
    void readAll(QUdpSocket& socket, bool querySocket, MdnsFamily family);

    MdnsNetworkConfig m_config;
    Group m_ipv4;
    Group m_ipv6;
    std::unique_ptr<QUdpSocket> m_querySocket;
    Receiver m_receiver;
};

} // namespace tovrin
