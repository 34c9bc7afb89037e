#pragma once

#include "features/lan_discovery/data/mdns/mdns_transport.h"

#include <QObject>
#include <QString>
#include <QUdpSocket>

#include <memory>

namespace tovrin {

// mDNS over QUdpSocket, IPv4. The group socket binds the group port shared with other programs
// (ShareAddress | ReuseAddressHint), so it runs beside a system daemon holding 5353, and joins the
// group on every interface; packets to the group go out with TTL 255, one interface at a time.
class UdpMdnsTransport final : public QObject, public MdnsTransport {
    Q_OBJECT
public:
    explicit UdpMdnsTransport(MdnsNetworkConfig config, QObject* parent = nullptr);
    ~UdpMdnsTransport() override;

    // Binds and joins; false with `error()` when the group socket cannot be bound. A join that fails on
    // one interface drops that interface only. `withQuerySocket` also opens the private query socket.
    bool open(bool withQuerySocket = false);
    const QString& error() const { return m_error; }

    void setReceiver(Receiver receiver) override { m_receiver = std::move(receiver); }
    QList<QNetworkInterface> interfaces() const override { return m_joined; }
    quint16 groupPort() const override { return m_config.port; }
    bool sendMulticast(const QByteArray& packet, const QNetworkInterface& interface,
                       bool fromQuerySocket = false) override;
    bool sendUnicast(const QByteArray& packet, const QHostAddress& to, quint16 port) override;

private:
    void readAll(QUdpSocket& socket, bool querySocket);

    MdnsNetworkConfig m_config;
    QUdpSocket m_groupSocket;
    std::unique_ptr<QUdpSocket> m_querySocket;
    QList<QNetworkInterface> m_joined;
    Receiver m_receiver;
    QString m_error;
};

} // namespace tovrin
