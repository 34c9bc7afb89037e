#pragma once

#include "core/domain/services/runtime/hlc_clock.h"
#include "core/util/json.h"
#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/data/mdns/dns/mdns_service_records.h"
#include "features/lan_discovery/data/mdns/socket_mdns_service_impl.h"
#include "features/lan_discovery/data/services/lan_dialer_impl.h"
#include "features/lan_discovery/domain/announcement/mdns_txt_processor.h"
#include "features/lan_discovery/domain/entities/local_device_info.h"
#include "support/app_process.h"
#include "support/identity_answering_server.h"
#include "support/namespace_avahi.h"
#include "support/network_namespace.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QNetworkInterface>
#include <QString>
#include <QStringList>
#include <QUdpSocket>

#include <chrono>
#include <memory>
#include <optional>

// Devices for the tests that run whole devices in network namespaces (see network_namespace.h): the
// real program, read through the diagnostic log it writes into the folder all sides share, and stand-in
// devices the test drives itself. Free of GoogleTest.

namespace tovrin::test {

// The port every device of these tests serves on.
inline constexpr int kNetnsServerPort = 8765;

// The folder every side of a namespace test shares: data folders, logs, rendezvous marks.
QString netnsSharedFolder();
// The data folder of the device with this letter ("a", "b", …) in the shared folder.
QString netnsDeviceFolder(const QString& letter);
// The address of a side's end of the link: lan0 10.77.0.1, lan1 10.77.0.2, lan2 10.77.0.3.
QString netnsAddressOf(NetnsSide side);
// Runs `ip` with these arguments in this side's namespace; true when it succeeded.
bool runNetnsIp(const QStringList& arguments);
// Waits for another side's mark while this side's event loop (and nothing of a program) runs.
bool awaitNetnsMark(const QString& name, std::chrono::milliseconds limit);
// The line in which the device logging into `log` first lists a device by name, at its address and port.
std::optional<AppLogLine> awaitListed(const AppProcess& log, const QString& peerName, const QString& peerAddress,
                                      int port, std::chrono::milliseconds limit, qsizetype from = 0);

// Asks the link for this kind of device's announcements as a one-shot DNS-SD query does: one PTR question
// for "_velk-sync._tcp.local" to the group on this side's interfaces, from a port of its own, so every
// responder answers it by unicast. The TXT attributes of each instance that answered within `listen`,
// by instance label ("velk-sync-<id>").
QMap<QString, MdnsAttributeMap> queryNetnsAnnouncements(std::chrono::milliseconds listen);

// The real program as one device: its data folder in the shared folder (so every side can read its
// log), its name in its preferences and, when asked, the system daemon of its namespace on its end of
// the link. Without a daemon it finds no system bus and runs its own responder and querier.
class NetnsProgramDevice {
public:
    NetnsProgramDevice(const QString& executable, QString letter, QString deviceName, QString interfaceName,
                       bool withDaemon);

    bool start();
    // Its letter in the shared folder: "a" lives in device-a.
    const QString& letter() const { return m_letter; }
    // What went wrong starting the daemon, if anything.
    QString daemonError() const;

    AppProcess app;

private:
    QString m_letter;
    QString m_deviceName;
    QString m_interfaceName;
    bool m_withDaemon;
    std::unique_ptr<NamespaceAvahiDaemon> m_daemon;
};

// The system's wall clock moved by a fixed offset: a device whose clock runs ahead (or behind).
class OffsetWallClock final : public WallClock {
public:
    explicit OffsetWallClock(std::chrono::milliseconds offset) : m_offset(offset) {}
    DateTime now() const override { return m_system.now().add(m_offset); }

private:
    SystemWallClock m_system;
    std::chrono::milliseconds m_offset;
};

// A stand-in device inside the test process: a clock of its own (which may run ahead), its own responder,
// a server that answers probes with its id once the test lets it listen (so that a program's probes find
// it alive), and a dialer for its count pushes.
struct NetnsStandInDevice {
    NetnsStandInDevice(QString deviceId, QString deviceName, QString address,
                       std::chrono::milliseconds clockOffset = std::chrono::milliseconds(0));

    // Its announcement: one project, port kNetnsServerPort.
    LocalDeviceInfo info() const;
    // The TXT record a device with this info would announce now, by this device's clock.
    MdnsTxtAttributes txtOf(const LocalDeviceInfo& info) const;
    // The payload of a "changelog_counts_update" in its own name: `count` changes in project-1.
    Json countsPayload(qint64 count) const;
    // One "changelog_counts_update" over a fresh connection to the server at `toAddress`, closed at once
    // as the count push does; true when it was sent.
    bool push(const QString& toAddress, const Json& payload);
    bool pushCounts(const QString& toAddress, qint64 count) { return push(toAddress, countsPayload(count)); }

    QString deviceId;
    QString deviceName;
    QString address;
    std::shared_ptr<OffsetWallClock> wall;
    std::shared_ptr<HlcClock> clock;
    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<SocketMdnsServiceImpl> mdns;
    std::shared_ptr<LanDialer> dialer;
    IdentityAnsweringServer server;
};

// Sends mDNS answers nobody asked for, as any host on the link can: to the group on this side's
// interfaces from port 5353, a few records per packet. Records are service records of this device's own
// kind (PTR, SRV, TXT, A) under whatever instance name, TXT and address it is given.
class RawMdnsAnnouncer {
public:
    RawMdnsAnnouncer();

    // One instance named as given, at `address`:`port`, with the TXT of `attributes`.
    void add(const QString& instanceName, const QHostAddress& address, quint16 port,
             const MdnsTxtAttributes& attributes);
    void clear();
    // Sends the next `count` packets of the round (starting over after the last); the packets of one round.
    qsizetype sendNext(qsizetype count);
    // Sends every record once.
    void sendAll();

private:
    void pack();
    void send(const QByteArray& packet);

    QUdpSocket m_socket;
    QList<QNetworkInterface> m_interfaces;
    QList<MdnsServiceRecord> m_records;
    QList<QByteArray> m_packets;
    qsizetype m_next = 0;
};

} // namespace tovrin::test
