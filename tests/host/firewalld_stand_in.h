#pragma once

// firewalld as far as the host asks it, served on a private bus by the test process itself: the default
// zone, each interface's zone, each zone's settings, the ports of services, and both kinds of addPort,
// with switches to refuse or hold the changes.
#include "platform/linux/linux_firewall_reader.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tovrin::host::test {

inline const QString kFirewalldName = QStringLiteral("org.fedoraproject.FirewallD1");

// One zone's runtime settings, as far as the reader looks at them.
struct StandInZone {
    QString target = QStringLiteral("default");
    QList<FirewalldPortEntry> ports;
    QStringList services;
    QStringList richRules;
};

// firewalld as far as the reader asks it: the default zone, each interface's zone, each zone's settings
// and the ports of services.
class StandInFirewalld final : public QDBusVirtualObject {
public:
    QString defaultZone = QStringLiteral("public");
    QMap<QString, QString> interfaceZones;
    QMap<QString, StandInZone> zones;
    QMap<QString, QList<FirewalldPortEntry>> servicePorts;
    QStringList calls;
    // The change calls, as "runtime <zone> <port>/<protocol>" or "permanent <zone> <port>/<protocol>".
    QStringList changes;
    bool allInteractive = true;
    bool anyReadInteractive = false;
    bool refuseChanges = false;
    bool refusePermanent = false;
    // Change calls are left unanswered (kept in `held`), as while the authorization dialog is open.
    bool holdChanges = false;
    QList<QDBusMessage> held;
    // Reads are left unanswered too (kept in `held`), as by a firewalld that hangs.
    bool holdReads = false;
    QString failChangesWith;

    StandInFirewalld() {
        qDBusRegisterMetaType<FirewalldPortEntry>();
        qDBusRegisterMetaType<QList<FirewalldPortEntry>>();
    }
    // Every call is refused with this error, when set.
    QString refuseWith;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (!refuseWith.isEmpty()) {
            connection.send(message.createErrorReply(refuseWith, QStringLiteral("refused")));
            return true;
        }
        const QString argument = message.arguments().value(0).toString();
        calls.append(message.member());
        if (message.member().startsWith(QLatin1String("get"))) {
            anyReadInteractive = anyReadInteractive || message.isInteractiveAuthorizationAllowed();
            if (holdReads) {
                held.append(message);
                return true;
            }
        }
        if (message.member() == QLatin1String("getDefaultZone")) {
            connection.send(message.createReply(defaultZone));
        } else if (message.member() == QLatin1String("getZoneOfInterface")) {
            connection.send(message.createReply(interfaceZones.value(argument)));
        } else if (message.member() == QLatin1String("getZoneSettings2")) {
            const StandInZone zone = zones.value(argument);
            QVariantMap settings{{QStringLiteral("target"), zone.target},
                                 {QStringLiteral("services"), zone.services},
                                 {QStringLiteral("rich_rules"), zone.richRules},
                                 {QStringLiteral("ports"), QVariant::fromValue(zone.ports)}};
            connection.send(message.createReply(settings));
        } else if (message.member() == QLatin1String("addPort")) {
            allInteractive = allInteractive && message.isInteractiveAuthorizationAllowed();
            const bool permanent = message.interface() == QLatin1String("org.fedoraproject.FirewallD1.config.zone");
            const QVariantList arguments = message.arguments();
            const QString zone = permanent ? message.path().section(QLatin1Char('/'), -1) : argument;
            const int first = permanent ? 0 : 1;
            changes.append(QStringLiteral("%1 %2 %3/%4")
                               .arg(permanent ? QStringLiteral("permanent") : QStringLiteral("runtime"), zone,
                                    arguments.value(first).toString(), arguments.value(first + 1).toString()));
            if (holdChanges) {
                held.append(message);
                return true;
            }
            if (!failChangesWith.isEmpty()) {
                connection.send(message.createErrorReply(failChangesWith, QStringLiteral("INVALID_ZONE")));
                return true;
            }
            if (refuseChanges || (permanent && refusePermanent)) {
                connection.send(message.createErrorReply(
                    QStringLiteral("org.fedoraproject.FirewallD1.NotAuthorizedException"), QStringLiteral("denied")));
                return true;
            }
            if (!permanent) {
                zones[zone].ports.append({arguments.value(1).toString(), arguments.value(2).toString()});
            }
            connection.send(message.createReply(zone));
        } else if (message.member() == QLatin1String("getZoneByName")) {
            connection.send(message.createReply(QVariant::fromValue(
                QDBusObjectPath(QStringLiteral("/org/fedoraproject/FirewallD1/config/zone/") + argument))));
        } else if (message.member() == QLatin1String("getServiceSettings2")) {
            connection.send(message.createReply(
                QVariantMap{{QStringLiteral("ports"), QVariant::fromValue(servicePorts.value(argument))}}));
        } else {
            connection.send(
                message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), message.member()));
        }
        return true;
    }
};

} // namespace tovrin::host::test
