#pragma once

#include "core/domain/services/runtime/hlc_clock.h"
#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/data/mdns/socket_mdns_service_impl.h"
#include "features/lan_discovery/data/services/lan_dialer_impl.h"
#include "features/lan_discovery/data/services/websocket_server_service_impl.h"
#include "features/lan_discovery/domain/entities/local_device_info.h"
#include "support/app_process.h"
#include "support/namespace_avahi.h"
#include "support/network_namespace.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

// Devices for the tests that run whole devices in network namespaces (see network_namespace.h): the
// real program, and an in-process stand-in with its own responder, WebSocket server and dialer.

namespace tovrin::test {

// The folder every side of a namespace test shares: data folders, logs, rendezvous marks.
QString netnsSharedFolder();
// The address of a side's end of the link: lan0 10.77.0.1, lan1 10.77.0.2, lan2 10.77.0.3.
QString netnsAddressOf(NetnsSide side);
// Runs `ip` with these arguments in this side's namespace; true when it succeeded.
bool runNetnsIp(const QStringList& arguments);
// Waits for another side's mark while this side's event loop (and nothing of a program) runs.
bool awaitNetnsMark(const QString& name, std::chrono::milliseconds limit);

// The real program as one device: its data folder in the shared folder (so every side can read its
// log), its name in its preferences and, when asked, the system daemon of its namespace on its end of
// the link. Without a daemon it finds no system bus and runs its own responder and querier.
class NetnsProgramDevice {
public:
    NetnsProgramDevice(const QString& executable, const QString& folderName, QString deviceName, QString interfaceName,
                       bool withDaemon);

    bool start();
    // The line in which this device's registry first lists a peer of that name at that address and port.
    std::optional<AppLogLine> awaitDiscovered(const QString& peerName, const QString& peerAddress, int port,
                                              std::chrono::milliseconds limit, qsizetype from = 0) const;
    // What went wrong starting the daemon, if anything.
    QString daemonError() const;

    AppProcess app;

private:
    QString m_deviceName;
    QString m_interfaceName;
    bool m_withDaemon;
    std::unique_ptr<NamespaceAvahiDaemon> m_daemon;
};

// A stand-in device inside the test process: announces itself through its own responder, serves a
// WebSocket server (so that a program's probes find it alive) and dials with a dialer of its own.
struct NetnsStandInDevice {
    NetnsStandInDevice(QString deviceId, QString deviceName, QString address);

    // The announcement: one project, port 8765.
    LocalDeviceInfo info() const;
    // One "changelog_counts_update" for project-1 over a fresh connection to the server at `toAddress`,
    // closed at once as the count push does; true when it was sent.
    bool pushCounts(const QString& toAddress, qint64 count);

    QString deviceId;
    QString deviceName;
    QString address;
    std::shared_ptr<SystemWallClock> wall = std::make_shared<SystemWallClock>();
    std::shared_ptr<HlcClock> clock = std::make_shared<HlcClock>(wall);
    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<SocketMdnsServiceImpl> mdns;
    std::shared_ptr<WebSocketServerServiceImpl> server;
    std::shared_ptr<LanDialer> dialer;
};

} // namespace tovrin::test
