#pragma once

#include "firewall_check.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {
class Scheduler;
}

namespace tovrin::host {

class FirewallCallLimit;

// One port entry of a firewalld zone or service setting ("a(ss)" on the bus): "8770" or "8765-8775", "tcp".
struct FirewalldPortEntry {
    QString port;
    QString protocol;
    friend bool operator==(const FirewalldPortEntry&, const FirewalldPortEntry&) = default;
};

QDBusArgument& operator<<(QDBusArgument& argument, const FirewalldPortEntry& entry);
const QDBusArgument& operator>>(const QDBusArgument& argument, FirewalldPortEntry& entry);

// What an unprivileged process can learn about the firewall on Linux, read only:
// - firewalld, when it owns its name on the system bus: the zones in force (those of the interfaces
//   that are up and not loopback, else the default zone) and, from each zone's runtime settings,
//   whether it opens a TCP port of the range (port entry, service, or a zone that accepts everything;
//   the range is present when every zone in force opens it),
//   whether it drops or rejects everything else, and which of its rich rules drop or reject TCP in the
//   range;
// - otherwise a firewall that is switched on but whose rules need privileges to read (ufw, an enabled
//   nftables or iptables service): reported as "unverified", which does not gate the user;
// - otherwise no firewall.
// Every D-Bus call is asynchronous, never starts firewalld, and is bounded by time-outs on the injected
// scheduler (D-Bus's own time-out is only a backstop).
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
        std::chrono::milliseconds changeTimeout = kChangeTimeout;
        // Times every limit; a scheduler on Qt's timers by default.
        std::shared_ptr<Scheduler> scheduler;
    };

    explicit LinuxFirewallReader(Options options);

    // The change calls of one repair together wait this long for the user to answer the authorization
    // dialog; what has not answered by then is reported as still waiting.
    static constexpr std::chrono::milliseconds kChangeTimeout{120000};

    QCoro::Task<FirewallFindings> read(int startPort, int endPort) override;

    // Per zone: firewalld's runtime addPort, then the permanent one on the zone's configuration object,
    // both allowing interactive authorization (polkit's dialog). Nothing is removed or widened.
    QCoro::Task<FirewallChange> openRange(QStringList zones, int startPort, int endPort) override;

    // Firewalls that are on but not readable here, by name, from files any user may read.
    static QStringList unreadableFirewalls(const QString& fileSystemRoot);

    // Whether a firewalld port entry ("8770", "8700-8800") of protocol tcp touches the range.
    static bool portEntryOverlaps(const QString& port, const QString& protocol, int startPort, int endPort);

    // Whether a rich rule drops or rejects TCP in the range: its action is "drop" or "reject" and it
    // names a TCP port of the range, or names no port, service or protocol at all (then it takes
    // everything of its family and sources).
    static bool richRuleBlocks(const QString& rule, int startPort, int endPort);

    // A zone target that drops or rejects everything the zone does not open.
    static bool targetBlocksAll(const QString& target);

    static QStringList defaultInterfaceNames();

private:
    // nullopt when firewalld is not on the bus.
    QCoro::Task<std::optional<FirewallFindings>> askFirewalld(int startPort, int endPort);
    QCoro::Task<QDBusMessage> call(QDBusConnection connection, std::shared_ptr<FirewallCallLimit> reading,
                                   const QString& interface, const QString& method, const QVariantList& arguments);
    QCoro::Task<QDBusMessage> change(QDBusConnection connection, std::shared_ptr<FirewallCallLimit> window,
                                     QString path, QString interface, QString method, QVariantList arguments,
                                     bool interactive);

    Options m_options;
};

} // namespace tovrin::host

Q_DECLARE_METATYPE(tovrin::host::FirewalldPortEntry)
