#pragma once

#include "core/domain/services/runtime/hlc_clock.h"
#include "core/util/json.h"
#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/data/mdns/dns/dns_message_codec.h"
#include "features/lan_discovery/data/mdns/dns/dns_txt_strings.h"
#include "features/lan_discovery/data/mdns/dns/mdns_service_records.h"
#include "features/lan_discovery/data/mdns/mdns_service_zone.h"
#include "features/lan_discovery/data/mdns/mdns_transport.h"
#include "features/lan_discovery/data/services/lan_dialer_impl.h"
#include "features/lan_discovery/domain/announcement/mdns_txt_processor.h"
#include "features/lan_discovery/domain/entities/local_device_info.h"
#include "features/lan_discovery/domain/entities/ws_message.h"
#include "features/lan_discovery/domain/network/lan_address_rules.h"
#include "support/app_process.h"
#include "support/event_loop_helpers.h"
#include "support/identity_answering_server.h"
#include "support/namespace_avahi.h"
#include "support/netns_launch.h"
#include "support/network_namespace.h"

#include <QJsonObject>
#include <QNetworkInterface>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUdpSocket>
#include <QWebSocket>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

// Whole devices in the network namespaces of network_namespace.h: the real program on one side, read
// through the diagnostic log it writes into the folder all sides share, and stand-in devices the test
// drives itself. Free of GoogleTest.

namespace tovrin::test {

// The folder all sides share: their data folders and rendezvous marks live there.
inline QString netnsSharedFolder() {
    return qEnvironmentVariable(kSharedDirVariable);
}

// The data folder of the device with this letter ("a", "b", …) in the shared folder.
inline QString netnsDeviceFolder(const QString& letter) {
    return netnsSharedFolder() + QStringLiteral("/device-") + letter;
}

// Runs `ip` with the arguments in this side's namespace; whether it succeeded.
inline bool runIp(const QStringList& arguments) {
    QProcess ip;
    ip.start(findNetnsTool(QStringLiteral("ip")), arguments);
    return ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
}

// Waits for another side's mark while this side's event loop (and nothing of the program) runs.
inline bool awaitNetnsMark(const QString& name, std::chrono::milliseconds limit) {
    return runEventLoopUntil([&] { return netnsIsReady(name); }, limit);
}

// Without a daemon the program finds no system bus and runs its own responder and querier.
inline QProcessEnvironment namespaceDeviceEnvironment(bool withDaemon) {
    QProcessEnvironment environment;
    if (!withDaemon) {
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                           QStringLiteral("unix:path=/nonexistent/tovrin-no-system-bus"));
    }
    return environment;
}

// One device: the real program in this side's namespace, with its name, a data folder in the shared
// folder and, when asked, the system mDNS daemon of its namespace on its interface.
struct NamespaceDevice {
    NamespaceDevice(const QString& executable, QString deviceLetter, QString deviceName, QString interfaceName,
                    bool withDaemon)
        : letter(std::move(deviceLetter)), name(std::move(deviceName)), interface(std::move(interfaceName)),
          daemonWanted(withDaemon), app(executable, netnsDeviceFolder(letter)) {}

    bool start() {
        if (daemonWanted && !daemon) {
            daemon = std::make_unique<NamespaceAvahiDaemon>(QStringLiteral("tovrin-") + letter, QStringList{interface});
            if (!daemon->start()) {
                return false;
            }
        }
        return app.seedPreferences(QJsonObject{{QStringLiteral("lan_sync_device_name"), name}}) &&
               app.start(namespaceDeviceEnvironment(daemonWanted));
    }

    QString letter;
    QString name;
    QString interface;
    bool daemonWanted;
    std::unique_ptr<NamespaceAvahiDaemon> daemon;
    AppProcess app;
};

// The line in which the device logging into `log` first lists a device by name, at its address and port.
inline std::optional<AppLogLine> awaitListed(const AppProcess& log, const QString& otherName,
                                             const QString& otherAddress, int port, std::chrono::milliseconds limit,
                                             qsizetype from = 0) {
    return log.waitFor(
        [&](const AppLogLine& line) {
            return line.message == QStringLiteral("Peer discovered") &&
                   logValue(line, QStringLiteral("peerName")) == otherName &&
                   logValue(line, QStringLiteral("ipAddress")) == otherAddress &&
                   logValue(line, QStringLiteral("port")) == QString::number(port);
        },
        limit, from);
}

// The wall clock moved by a fixed offset: a device whose clock runs ahead (or behind).
class OffsetWallClock final : public WallClock {
public:
    explicit OffsetWallClock(std::chrono::milliseconds offset) : m_offset(offset) {}
    DateTime now() const override { return m_system.now().add(m_offset); }

private:
    SystemWallClock m_system;
    std::chrono::milliseconds m_offset;
};

// Sends mDNS answers nobody asked for, as any host on the link can: to the group on this side's
// interfaces from port 5353, a few records per packet. Records are service records of this device's own
// kind (PTR, SRV, TXT, A) under whatever instance name, TXT and address it is given.
class RawMdnsAnnouncer {
public:
    RawMdnsAnnouncer() {
        m_socket.bind(QHostAddress(QHostAddress::AnyIPv4), 5353,
                      QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
        m_socket.setSocketOption(QAbstractSocket::MulticastTtlOption, 255);
        m_interfaces = mdnsInterfaces(MdnsNetworkConfig{});
    }

    // One instance named as given, at `address`:`port`, with the TXT of `attributes`.
    void add(const QString& instanceName, const QHostAddress& address, quint16 port,
             const MdnsTxtAttributes& attributes) {
        if (auto record = buildMdnsServiceRecord(instanceName, port, txtStringsFromAttributes(attributes), {address})) {
            m_records.append(*record);
            m_packets.clear();
        }
    }
    void clear() {
        m_records.clear();
        m_packets.clear();
    }

    // Sends the next `count` packets of the round (starting over after the last); the packets of one round.
    qsizetype sendNext(qsizetype count) {
        if (m_packets.isEmpty()) {
            pack();
        }
        for (qsizetype i = 0; i < count && !m_packets.isEmpty(); ++i) {
            send(m_packets.at(m_next));
            m_next = (m_next + 1) % m_packets.size();
        }
        return m_packets.size();
    }
    // Sends every record once.
    void sendAll() {
        if (m_packets.isEmpty()) {
            pack();
        }
        m_next = 0;
        sendNext(m_packets.size());
    }

private:
    static constexpr qsizetype kPacketBudget = 1400;

    void pack() {
        m_next = 0;
        DnsMessage message;
        message.flags = DnsMessage::kResponseFlag | DnsMessage::kAuthoritativeFlag;
        for (const MdnsServiceRecord& record : std::as_const(m_records)) {
            DnsMessage next = message;
            next.answers.append(serviceRecords(record));
            if (!message.answers.isEmpty() && DnsMessageCodec::encode(next).size() > kPacketBudget) {
                m_packets.append(DnsMessageCodec::encode(message));
                message.answers = serviceRecords(record);
            } else {
                message = std::move(next);
            }
        }
        if (!message.answers.isEmpty()) {
            m_packets.append(DnsMessageCodec::encode(message));
        }
    }

    void send(const QByteArray& packet) {
        for (const QNetworkInterface& interface : std::as_const(m_interfaces)) {
            m_socket.setMulticastInterface(interface);
            m_socket.writeDatagram(packet, QHostAddress(QStringLiteral("224.0.0.251")), 5353);
        }
    }

    QUdpSocket m_socket;
    QList<QNetworkInterface> m_interfaces;
    QList<MdnsServiceRecord> m_records;
    QList<QByteArray> m_packets;
    qsizetype m_next = 0;
};

// A device the test drives itself: a clock of its own (which may run ahead), a server that answers
// probes as whoever the test says, announcements of its choosing, and count pushes to other devices.
struct StandInDevice {
    explicit StandInDevice(std::chrono::milliseconds clockOffset = std::chrono::milliseconds(0))
        : wall(std::make_shared<OffsetWallClock>(clockOffset)), clock(std::make_shared<HlcClock>(wall)) {}

    // The TXT record a device with this info would announce now, by this device's clock.
    MdnsTxtAttributes txtOf(const LocalDeviceInfo& info) const {
        return MdnsTxtProcessor::buildAttributes(info, *clock);
    }

    // One "changelog_counts_update" over a fresh connection to host:port, closed at once as the count
    // push does; true when it was sent.
    bool push(const QString& host, int port, const Json& payload) {
        const WsMessage message(QStringLiteral("changelog_counts_update"), payload, clock->now());
        auto connecting = dialer->connectWebSocket(wsUrlFor(host, port), std::chrono::milliseconds(3000));
        std::unique_ptr<QWebSocket> socket;
        try {
            socket = await(std::move(connecting));
        } catch (...) {
            return false;
        }
        if (!socket) {
            return false;
        }
        // The receiver handles the frame after the client left.
        socket->sendTextMessage(message.toJson());
        socket->flush();
        socket->close();
        runEventLoopUntil([] { return false; }, std::chrono::milliseconds(300));
        return true;
    }

    std::shared_ptr<OffsetWallClock> wall;
    std::shared_ptr<HlcClock> clock;
    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<LanDialer> dialer = createLanDialer(scheduler);
    RawMdnsAnnouncer announcer;
};

} // namespace tovrin::test
