#include "support/netns_devices.h"

#include "core/domain/services/runtime/ulid_generator.h"
#include "core/util/json.h"
#include "core/util/secure_random.h"
#include "features/lan_discovery/domain/entities/ws_message.h"
#include "support/event_loop_helpers.h"
#include "support/netns_launch.h"

#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QWebSocket>

namespace tovrin::test {

namespace {

constexpr int kStandInPort = 8765;

} // namespace

QString netnsSharedFolder() {
    return qEnvironmentVariable(kSharedDirVariable);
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
    return ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
}

bool awaitNetnsMark(const QString& name, std::chrono::milliseconds limit) {
    return runEventLoopUntil([&] { return netnsIsReady(name); }, limit);
}

NetnsProgramDevice::NetnsProgramDevice(const QString& executable, const QString& folderName, QString deviceName,
                                       QString interfaceName, bool withDaemon)
    : app(executable, netnsSharedFolder() + QLatin1Char('/') + folderName), m_deviceName(std::move(deviceName)),
      m_interfaceName(std::move(interfaceName)), m_withDaemon(withDaemon) {}

bool NetnsProgramDevice::start() {
    if (m_withDaemon && !m_daemon) {
        m_daemon = std::make_unique<NamespaceAvahiDaemon>(QStringLiteral("tovrin-") + m_interfaceName,
                                                          QStringList{m_interfaceName});
        if (!m_daemon->start()) {
            return false;
        }
    }
    QProcessEnvironment environment;
    if (!m_withDaemon) {
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                           QStringLiteral("unix:path=/nonexistent/tovrin-no-system-bus"));
    }
    return app.seedPreferences(QJsonObject{{QStringLiteral("lan_sync_device_name"), m_deviceName}}) &&
           app.start(environment);
}

std::optional<AppLogLine> NetnsProgramDevice::awaitDiscovered(const QString& peerName, const QString& peerAddress,
                                                              int port, std::chrono::milliseconds limit,
                                                              qsizetype from) const {
    return app.waitFor(
        [&](const AppLogLine& line) {
            return line.message == QLatin1String("Peer discovered") &&
                   logValue(line, QStringLiteral("peerName")) == peerName &&
                   logValue(line, QStringLiteral("ipAddress")) == peerAddress &&
                   logValue(line, QStringLiteral("port")) == QString::number(port);
        },
        limit, from);
}

QString NetnsProgramDevice::daemonError() const {
    return m_daemon ? m_daemon->error() : QString();
}

NetnsStandInDevice::NetnsStandInDevice(QString id, QString name, QString at)
    : deviceId(std::move(id)), deviceName(std::move(name)), address(std::move(at)),
      mdns(createSocketMdnsService(clock, scheduler)),
      server(createWebSocketServerService(
          clock, wall, scheduler, std::make_shared<UlidGenerator>(wall, std::make_shared<SystemSecureRandom>()))),
      dialer(createLanDialer(scheduler)) {}

LocalDeviceInfo NetnsStandInDevice::info() const {
    LocalDeviceInfo::Fields fields;
    fields.deviceId = deviceId;
    fields.userId = QStringLiteral("user-") + deviceId;
    fields.deviceName = deviceName;
    fields.localIpAddress = address;
    fields.candidateIpAddresses = {address};
    fields.wsPort = kStandInPort;
    fields.availableProjectIds = {QStringLiteral("project-1")};
    return LocalDeviceInfo(std::move(fields));
}

bool NetnsStandInDevice::pushCounts(const QString& toAddress, qint64 count) {
    Json counts = Json::object();
    counts["project-1"] = count;
    Json projects = Json::array();
    projects.push_back("project-1");
    Json payload = Json::object();
    payload["device_id"] = deviceId;
    payload["ws_port"] = kStandInPort;
    payload["device_name"] = deviceName;
    payload["cl_counts"] = counts;
    payload["last_change_at"] = wall->now().millisecondsSinceEpoch();
    payload["project_ids"] = projects;
    const WsMessage message(QStringLiteral("changelog_counts_update"), payload, clock->now());
    auto connecting = dialer->connectWebSocket(QStringLiteral("ws://%1:%2").arg(toAddress).arg(kStandInPort),
                                               std::chrono::milliseconds(3000));
    std::unique_ptr<QWebSocket> socket = await(std::move(connecting));
    if (!socket) {
        return false;
    }
    // Closed at once, as the count push does: the receiver handles the frame after the client left.
    socket->sendTextMessage(message.toJson());
    socket->flush();
    socket->close();
    runEventLoopUntil([] { return false; }, std::chrono::milliseconds(300));
    return true;
}

} // namespace tovrin::test
