#include "support/netns_devices.h"

#include "core/shared/sync_protocol/ws_message.h"
#include "features/lan_discovery/data/mdns/dns/dns_message_codec.h"
#include "features/lan_discovery/data/mdns/dns/dns_txt_strings.h"
#include "features/lan_discovery/data/mdns/mdns_service_zone.h"
#include "features/lan_discovery/data/mdns/mdns_transport.h"
#include "features/lan_discovery/domain/network/lan_address_rules.h"
#include "support/event_loop_helpers.h"
#include "support/netns_launch.h"

#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QWebSocket>

namespace tovrin::test {

QString netnsSharedFolder() {
    return qEnvironmentVariable(kSharedDirVariable);
}

QString netnsDeviceFolder(const QString& letter) {
    return netnsSharedFolder() + QStringLiteral("/device-") + letter;
}

QString netnsAddressOf(NetnsSide side) {
    switch (side) {
    case NetnsSide::lan1:
        return QString::fromLatin1(kNetnsLan1Address);
    case NetnsSide::lan2:
        return QString::fromLatin1(kNetnsLan2Address);
    case NetnsSide::both:
    case NetnsSide::lan0:
        break;
    }
    return QString::fromLatin1(kNetnsLan0Address);
}

bool runNetnsIp(const QStringList& arguments) {
    QProcess ip;
    ip.start(findNetnsTool(QStringLiteral("ip")), arguments);
    // waitForFinished is false when ip could not be started as well as after 10 seconds. The exit
    // code only means something after a normal exit, so the exit status is tested first.
    return ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
}

bool awaitNetnsMark(const QString& name, std::chrono::milliseconds limit) {
    // Unlike netnsAwaitReady, which sleeps, this keeps timers and sockets of the calling thread
    // served between looks at the mark file.
    return runEventLoopUntil([&] { return netnsIsReady(name); }, limit);
}

std::optional<AppLogLine> awaitListed(const AppProcess& log, const QString& peerName, const QString& peerAddress,
                                      int port, std::chrono::milliseconds limit, qsizetype from) {
    return log.waitFor(
        [&](const AppLogLine& line) {
            // One line has to match in all four points, so a listing of the same name at another
            // address or port does not end the wait. The port is compared as text.
            return line.message == QLatin1String("Peer discovered") &&
                   logValue(line, QStringLiteral("peerName")) == peerName &&
                   logValue(line, QStringLiteral("ipAddress")) == peerAddress &&
                   logValue(line, QStringLiteral("port")) == QString::number(port);
        },
        limit, from);
}

QMap<QString, MdnsAttributeMap> queryNetnsAnnouncements(std::chrono::milliseconds listen) {
    QMap<QString, MdnsAttributeMap> found;
    QUdpSocket socket;
    // Port 0 lets the system pick a free port. An empty map stands for a failed bind as well as
    // for no answer.
    if (!socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
        return found;
    }
    DnsMessage query;
    query.id = 0x7417;
    query.questions.append(DnsQuestion{velkSyncServiceType(), DnsType::ptr, kDnsClassIn, false});
    const QByteArray packet = DnsMessageCodec::encode(query);
    // A socket has one outgoing multicast interface at a time, so it is set anew before each
    // write.
    for (const QNetworkInterface& interface : mdnsInterfaces(MdnsNetworkConfig{})) {
        socket.setMulticastInterface(interface);
        socket.writeDatagram(packet, QHostAddress(QStringLiteral("224.0.0.251")), 5353);
    }
    const auto readAll = [&] {
        while (socket.hasPendingDatagrams()) {
            QByteArray datagram(static_cast<qsizetype>(socket.pendingDatagramSize()), '\0');
            if (socket.readDatagram(datagram.data(), datagram.size()) < 0) {
                continue;
            }
            const auto decoded = DnsMessageCodec::decode(datagram);
            if (decoded.isLeft() || !decoded.right().isResponse()) {
                continue;
            }
            for (const MdnsServiceEntry& entry : serviceEntriesFrom(decoded.right(), velkSyncServiceType())) {
                // A goodbye announces that an instance is leaving and is not counted. The label
                // check guards first(). An instance that answers twice, say over two interfaces,
                // keeps one entry with the attributes read last.
                if (!entry.goodbye && !entry.instance.labels().isEmpty()) {
                    found.insert(QString::fromUtf8(entry.instance.labels().first()),
                                 attributesFromTxtStrings(entry.txt).attributes);
                }
            }
        }
    };
    QObject::connect(&socket, &QUdpSocket::readyRead, readAll);
    // The condition never holds, so the full time is spent: nothing tells how many responders will
    // answer. The call after it picks up datagrams still waiting in the socket.
    runEventLoopUntil([] { return false; }, listen);
    readAll();
    return found;
}

// The folder is built from letter before letter is moved away, because app is declared ahead of
// m_letter and members are initialised in declaration order. With the two swapped in the class,
// the folder would be built from a moved-from string.
NetnsProgramDevice::NetnsProgramDevice(const QString& executable, QString letter, QString deviceName,
                                       QString interfaceName, bool withDaemon)
    : app(executable, netnsDeviceFolder(letter)), m_letter(std::move(letter)), m_deviceName(std::move(deviceName)),
      m_interfaceName(std::move(interfaceName)), m_withDaemon(withDaemon) {}

bool NetnsProgramDevice::start() {
    // A second start() keeps the daemon of the first one. The object also stays after a failed
    // start, so that daemonError() can still read its error.
    if (m_withDaemon && !m_daemon) {
        m_daemon =
            std::make_unique<NamespaceAvahiDaemon>(QStringLiteral("tovrin-") + m_letter, QStringList{m_interfaceName});
        if (!m_daemon->start()) {
            return false;
        }
    }
    QProcessEnvironment environment;
    // A network namespace does not hide Unix sockets that have a path, so the machine's own system
    // bus could still be reached. The address of a missing socket prevents that.
    if (!m_withDaemon) {
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                           QStringLiteral("unix:path=/nonexistent/tovrin-no-system-bus"));
    }
    // The preferences have to be in place before the program reads them; if seeding fails, the
    // program is not started.
    return app.seedPreferences(QJsonObject{{QStringLiteral("lan_sync_device_name"), m_deviceName}}) &&
           app.start(environment);
}

QString NetnsProgramDevice::daemonError() const {
    return m_daemon ? m_daemon->error() : QString();
}

// Declaration order matters: wall feeds clock, and scheduler, set by its default initialiser,
// exists before mdns and dialer take it. The server is given the member deviceId, since id has
// been moved from.
NetnsStandInDevice::NetnsStandInDevice(QString id, QString name, QString at, std::chrono::milliseconds clockOffset)
    : deviceId(std::move(id)), deviceName(std::move(name)), address(std::move(at)),
      wall(std::make_shared<OffsetWallClock>(clockOffset)), clock(std::make_shared<HlcClock>(wall)),
      mdns(createSocketMdnsService(clock, scheduler)), dialer(createLanDialer(scheduler)), server(deviceId) {}

LocalDeviceInfo NetnsStandInDevice::info() const {
    LocalDeviceInfo::Fields fields;
    fields.deviceId = deviceId;
    fields.userId = QStringLiteral("user-") + deviceId;
    fields.deviceName = deviceName;
    fields.localIpAddress = address;
    fields.candidateIpAddresses = {address};
    fields.wsPort = kNetnsServerPort;
    fields.availableProjectIds = {QStringLiteral("project-1")};
    return LocalDeviceInfo(std::move(fields));
}

MdnsTxtAttributes NetnsStandInDevice::txtOf(const LocalDeviceInfo& info) const {
    return MdnsTxtProcessor::buildAttributes(info, *clock);
}

Json NetnsStandInDevice::countsPayload(qint64 count) const {
    Json counts = Json::object();
    counts["project-1"] = count;
    Json projects = Json::array();
    projects.push_back("project-1");
    Json payload = Json::object();
    payload["device_id"] = deviceId;
    payload["ws_port"] = kNetnsServerPort;
    payload["device_name"] = deviceName;
    payload["cl_counts"] = counts;
    // Taken from the shifted clock: with an offset of 5 minutes the value lies 300000 ms ahead of
    // the system's time.
    payload["last_change_at"] = wall->now().millisecondsSinceEpoch();
    payload["project_ids"] = projects;
    return payload;
}

bool NetnsStandInDevice::push(const QString& toAddress, const Json& payload) {
    const WsMessage message(QStringLiteral("changelog_counts_update"), payload, clock->now());
    auto connecting = dialer->connectWebSocket(wsUrlFor(toAddress, kNetnsServerPort), std::chrono::milliseconds(3000));
    std::unique_ptr<QWebSocket> socket;
    try {
        // A failed connection may show as an exception or as a null socket; both give false.
        socket = await(std::move(connecting));
    } catch (...) {
        return false;
    }
    if (!socket) {
        return false;
    }
    // Closed at once, as the count push does: the receiver handles the frame after the client left.
    socket->sendTextMessage(message.toJson());
    socket->flush();
    socket->close();
    // The loop has to run for the frame and the close to go out before the socket is destroyed on
    // return. True means sent, not that the receiver acted on it.
    runEventLoopUntil([] { return false; }, std::chrono::milliseconds(300));
    return true;
}

namespace {

// What one packet of the raw announcer may carry.
constexpr qsizetype kRawPacketBudget = 1400;

} // namespace

RawMdnsAnnouncer::RawMdnsAnnouncer() {
    // The port is shared because a responder in the same namespace may hold 5353 too.
    m_socket.bind(QHostAddress(QHostAddress::AnyIPv4), 5353, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
    m_socket.setSocketOption(QAbstractSocket::MulticastTtlOption, 255);
    // Read once, so an interface that comes up later is not used.
    m_interfaces = mdnsInterfaces(MdnsNetworkConfig{});
}

void RawMdnsAnnouncer::add(const QString& instanceName, const QHostAddress& address, quint16 port,
                           const MdnsTxtAttributes& attributes) {
    if (auto record = buildMdnsServiceRecord(instanceName, port, txtStringsFromAttributes(attributes), {address})) {
        m_records.append(*record);
        // The packets are a cache of the records. Emptying it makes the next send pack again and
        // begin a new round at the first packet.
        m_packets.clear();
    }
}

void RawMdnsAnnouncer::clear() {
    m_records.clear();
    m_packets.clear();
}

// With 3 packets and m_next at 2, a count of 2 sends packets 2 and 0 and leaves m_next at 1.
// Without records nothing is sent and the result is 0.
qsizetype RawMdnsAnnouncer::sendNext(qsizetype count) {
    if (m_packets.isEmpty()) {
        pack();
    }
    for (qsizetype i = 0; i < count && !m_packets.isEmpty(); ++i) {
        send(m_packets.at(m_next));
        m_next = (m_next + 1) % m_packets.size();
    }
    return m_packets.size();
}

void RawMdnsAnnouncer::sendAll() {
    if (m_packets.isEmpty()) {
        pack();
    }
    m_next = 0;
    sendNext(m_packets.size());
}

// Expects m_packets to be empty, as it only appends. Records are added while the encoded message
// stays within the budget, and all answers of one record stay in one packet: with records of about
// 500 bytes, two share a packet and the third opens the next. A record over the budget by itself
// still gets a packet of its own.
void RawMdnsAnnouncer::pack() {
    m_next = 0;
    DnsMessage message;
    message.flags = DnsMessage::kResponseFlag | DnsMessage::kAuthoritativeFlag;
    for (const MdnsServiceRecord& record : std::as_const(m_records)) {
        DnsMessage next = message;
        next.answers.append(serviceRecords(record));
        if (!message.answers.isEmpty() && DnsMessageCodec::encode(next).size() > kRawPacketBudget) {
            m_packets.append(DnsMessageCodec::encode(message));
            message.answers = serviceRecords(record);
        } else {
            message = std::move(next);
        }
    }
    // The last packet is still open when the loop ends; without records there is none.
    if (!message.answers.isEmpty()) {
        m_packets.append(DnsMessageCodec::encode(message));
    }
}

void RawMdnsAnnouncer::send(const QByteArray& packet) {
    for (const QNetworkInterface& interface : std::as_const(m_interfaces)) {
        m_socket.setMulticastInterface(interface);
        m_socket.writeDatagram(packet, QHostAddress(QStringLiteral("224.0.0.251")), 5353);
    }
}

} // namespace tovrin::test
