#include "platform/linux/linux_firewall_reader.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <qcoro/qcorodbuspendingcall.h>

namespace tovrin::host {

namespace {

const QString kFirewalldService = QStringLiteral("org.fedoraproject.FirewallD1");
const QString kFirewalldPath = QStringLiteral("/org/fedoraproject/FirewallD1");
const QString kFirewalldZoneInterface = QStringLiteral("org.fedoraproject.FirewallD1.zone");

// The errors that mean nobody owns the name (firewalld is not running).
bool firewalldAbsent(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    return name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           name == QLatin1String("org.freedesktop.DBus.Error.Disconnected");
}

std::optional<QString> singleText(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QLatin1String("s")) {
        return std::nullopt;
    }
    return reply.arguments().value(0).toString();
}

QString describeFailure(const QString& method, const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return QStringLiteral("%1: %2").arg(method, reply.errorName());
    }
    return QStringLiteral("%1: unexpected reply signature \"%2\"").arg(method, reply.signature());
}

bool fileSaysEnabled(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (QByteArray line : file.readAll().split('\n')) {
        line = line.trimmed();
        if (!line.startsWith("ENABLED=")) {
            continue;
        }
        QByteArray value = line.mid(8).trimmed();
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
        }
        return value.toLower() == "yes";
    }
    return false;
}

bool serviceEnabled(const QString& root, const QString& unit) {
    for (const char* target : {"multi-user.target.wants", "sysinit.target.wants", "network-pre.target.wants"}) {
        if (QFileInfo::exists(root + QStringLiteral("/etc/systemd/system/") + QLatin1String(target) + QLatin1Char('/') +
                              unit)) {
            return true;
        }
    }
    return false;
}

} // namespace

LinuxFirewallReader::LinuxFirewallReader(Options options) : m_options(std::move(options)) {
    if (!m_options.bus) {
        m_options.bus = [] { return QDBusConnection::systemBus(); };
    }
    if (!m_options.interfaceNames) {
        m_options.interfaceNames = &LinuxFirewallReader::defaultInterfaceNames;
    }
    qDBusRegisterMetaType<QList<QStringList>>();
}

QStringList LinuxFirewallReader::defaultInterfaceNames() {
    QStringList names;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (flags.testFlag(QNetworkInterface::IsUp) && !flags.testFlag(QNetworkInterface::IsLoopBack)) {
            names.append(interface.name());
        }
    }
    return names;
}

QStringList LinuxFirewallReader::unreadableFirewalls(const QString& fileSystemRoot) {
    const QString root = QDir::cleanPath(fileSystemRoot);
    QStringList found;
    if (fileSaysEnabled(root + QStringLiteral("/etc/ufw/ufw.conf"))) {
        found.append(QStringLiteral("ufw"));
    }
    if (serviceEnabled(root, QStringLiteral("nftables.service"))) {
        found.append(QStringLiteral("nftables"));
    }
    if (serviceEnabled(root, QStringLiteral("netfilter-persistent.service"))) {
        found.append(QStringLiteral("iptables"));
    }
    return found;
}

bool LinuxFirewallReader::portEntryOverlaps(const QString& port, const QString& protocol, int startPort, int endPort) {
    if (protocol.compare(QLatin1String("tcp"), Qt::CaseInsensitive) != 0) {
        return false;
    }
    const QStringList bounds = port.trimmed().split(QLatin1Char('-'));
    if (bounds.isEmpty() || bounds.size() > 2) {
        return false;
    }
    bool lowOk = false;
    bool highOk = true;
    const int low = bounds.first().trimmed().toInt(&lowOk);
    const int high = bounds.size() == 2 ? bounds.last().trimmed().toInt(&highOk) : low;
    if (!lowOk || !highOk) {
        return false;
    }
    return std::min(low, high) <= endPort && std::max(low, high) >= startPort;
}

QCoro::Task<QDBusMessage> LinuxFirewallReader::call(QDBusConnection connection, QDeadlineTimer deadline,
                                                    const QString& interface, const QString& method,
                                                    const QVariantList& arguments) {
    const qint64 timeout = std::min<qint64>(m_options.callTimeout.count(), deadline.remainingTime());
    if (timeout <= 0) {
        co_return QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.Timeout"),
                                            QStringLiteral("the time for reading the firewall is spent"));
    }
    QDBusMessage message = QDBusMessage::createMethodCall(kFirewalldService, kFirewalldPath, interface, method);
    message.setArguments(arguments);
    // Asking must never start firewalld through bus activation.
    message.setAutoStartService(false);
    const QDBusPendingCall pending = connection.asyncCall(message, static_cast<int>(timeout));
    const QDBusMessage reply = co_await pending;
    co_return reply;
}

QCoro::Task<std::optional<FirewallFindings>> LinuxFirewallReader::askFirewalld(int startPort, int endPort) {
    const QDBusConnection connection = m_options.bus();
    const QDeadlineTimer deadline(m_options.readBudget);
    if (!connection.isConnected()) {
        co_return std::nullopt;
    }
    FirewallFindings findings;
    findings.firewallEnabled = true;
    findings.thirdPartyFirewalls = {QStringLiteral("firewalld")};
    // Rules that cannot be read are reported, and do not gate the user.
    const auto unverified = [&findings](const QString& failure) {
        findings.inspection = QStringLiteral("unverified");
        findings.present = true;
        findings.blockAllInbound = false;
        findings.failure = failure;
        return findings;
    };

    auto defaultZoneCall = call(connection, deadline, kFirewalldService, QStringLiteral("getDefaultZone"), {});
    const QDBusMessage defaultZoneReply = co_await std::move(defaultZoneCall);
    if (firewalldAbsent(defaultZoneReply)) {
        co_return std::nullopt;
    }
    const std::optional<QString> defaultZone = singleText(defaultZoneReply);
    if (!defaultZone) {
        co_return unverified(describeFailure(QStringLiteral("getDefaultZone"), defaultZoneReply));
    }

    QStringList zones;
    for (const QString& name : m_options.interfaceNames()) {
        auto zoneCall =
            call(connection, deadline, kFirewalldZoneInterface, QStringLiteral("getZoneOfInterface"), {name});
        const QDBusMessage zoneReply = co_await std::move(zoneCall);
        const std::optional<QString> zone = singleText(zoneReply);
        if (!zone) {
            co_return unverified(describeFailure(QStringLiteral("getZoneOfInterface"), zoneReply));
        }
        const QString effective = zone->isEmpty() ? *defaultZone : *zone;
        if (!zones.contains(effective)) {
            zones.append(effective);
        }
    }
    if (zones.isEmpty()) {
        zones.append(*defaultZone);
    }

    findings.inspection = QStringLiteral("firewalld");
    findings.zones = zones;
    for (const QString& zone : zones) {
        // The built-in zone that accepts everything.
        if (zone == QLatin1String("trusted")) {
            findings.present = true;
            continue;
        }
        auto portsCall = call(connection, deadline, kFirewalldZoneInterface, QStringLiteral("getPorts"), {zone});
        const QDBusMessage portsReply = co_await std::move(portsCall);
        if (portsReply.type() != QDBusMessage::ReplyMessage || portsReply.signature() != QLatin1String("aas")) {
            co_return unverified(describeFailure(QStringLiteral("getPorts"), portsReply));
        }
        QList<QStringList> ports;
        const QVariant portsValue = portsReply.arguments().value(0);
        if (portsValue.canConvert<QDBusArgument>()) {
            portsValue.value<QDBusArgument>() >> ports;
        } else {
            ports = portsValue.value<QList<QStringList>>();
        }
        for (const QStringList& entry : ports) {
            if (entry.size() == 2 && portEntryOverlaps(entry.at(0), entry.at(1), startPort, endPort)) {
                findings.present = true;
            }
        }
    }
    findings.blockAllInbound = !findings.present;
    co_return findings;
}

QCoro::Task<FirewallFindings> LinuxFirewallReader::read(int startPort, int endPort) {
    auto asking = askFirewalld(startPort, endPort);
    std::optional<FirewallFindings> firewalld = co_await std::move(asking);
    if (firewalld) {
        co_return *firewalld;
    }
    FirewallFindings findings;
    findings.thirdPartyFirewalls = unreadableFirewalls(m_options.fileSystemRoot);
    if (!findings.thirdPartyFirewalls.isEmpty()) {
        findings.inspection = QStringLiteral("unverified");
        findings.firewallEnabled = true;
        findings.present = true;
    }
    co_return findings;
}

} // namespace tovrin::host
