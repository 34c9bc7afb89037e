#pragma once

#include "firewall_check.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace tovrin::host {

// What an unprivileged process can learn about the firewall on Linux, read only:
// - firewalld, when it owns its name on the system bus: the zone of each of this device's interfaces
//   (else the default zone) and whether any of those zones opens a TCP port of the range;
// - otherwise a firewall that is switched on but whose rules need privileges to read (ufw, an enabled
//   nftables or iptables service): reported as "unverified", which does not gate the user;
// - otherwise no firewall.
// Every D-Bus call is asynchronous, never starts firewalld, and is bounded by a time-out.
class LinuxFirewallReader final : public FirewallReader {
public:
    static constexpr std::chrono::milliseconds kCallTimeout{5000};
    // All calls of one reading together, well inside the application's 150 s wait.
    static constexpr std::chrono::milliseconds kReadBudget{30000};

    struct Options {
        // The bus firewalld is asked on; the system bus by default.
        std::function<QDBusConnection()> bus;
        // Where /etc lives (tests point it at a folder of their own).
        QString fileSystemRoot = QStringLiteral("/");
        // The interfaces whose zones count; those up and not loopback by default.
        std::function<QStringList()> interfaceNames;
        std::chrono::milliseconds callTimeout = kCallTimeout;
        std::chrono::milliseconds readBudget = kReadBudget;
    };

    explicit LinuxFirewallReader(Options options);

    QCoro::Task<FirewallFindings> read(int startPort, int endPort) override;

    // Firewalls that are on but not readable here, by name, from files any user may read.
    static QStringList unreadableFirewalls(const QString& fileSystemRoot);

    // Whether a firewalld port entry ("8770", "8700-8800") of protocol tcp touches the range.
    static bool portEntryOverlaps(const QString& port, const QString& protocol, int startPort, int endPort);

    static QStringList defaultInterfaceNames();

private:
    // nullopt when firewalld is not on the bus.
    QCoro::Task<std::optional<FirewallFindings>> askFirewalld(int startPort, int endPort);
    QCoro::Task<QDBusMessage> call(QDBusConnection connection, QDeadlineTimer deadline, const QString& interface,
                                   const QString& method, const QVariantList& arguments);

    Options m_options;
};

} // namespace tovrin::host
