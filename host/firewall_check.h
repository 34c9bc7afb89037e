#pragma once

#include "host_log.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin::host {

// The arguments of "ensureFirewallRule": a missing key, or one of another type, takes the default;
// ports are clamped to 1..65535 with the end never below the start.
struct FirewallRequest {
    int startPort = 8765;
    int endPort = 8775;
    bool promptIfMissing = true;

    static FirewallRequest fromArguments(const QVariant& arguments);
};

// What an unprivileged look at the firewall found.
struct FirewallFindings {
    // "firewalld" (its rules were read), "unverified" (a firewall is on but its rules cannot be read
    // without privileges) or "none" (no firewall found).
    QString inspection = QStringLiteral("none");
    bool firewallEnabled = false;
    bool present = false;
    // The ports are closed in every zone that applies: nothing the application could change.
    bool blockAllInbound = false;
    QStringList thirdPartyFirewalls;
    // The zones that were read (for the log).
    QStringList zones;
    // Why the rules could not be read, when they could not (for the log).
    QString failure;
};

// Looks at the firewall without changing it and without asking anybody.
class FirewallInspector {
public:
    virtual ~FirewallInspector() = default;
    virtual QCoro::Task<FirewallFindings> inspect(int startPort, int endPort) = 0;
};

// The host's answer to "ensureFirewallRule": it reports, never prompts and never repairs, so nothing is
// ever added or removed and a block is never repairable. Sends its log lines before the answer.
class FirewallCheck {
public:
    FirewallCheck(std::shared_ptr<FirewallInspector> inspector, QString programPath, HostLog log);

    QCoro::Task<QVariantMap> ensureFirewallRule(FirewallRequest request);

    // The reply map for one outcome, with the keys of the application's FirewallRuleStatus.
    static QVariantMap replyFor(const FirewallRequest& request, const FirewallFindings& findings,
                                const QString& programPath);

private:
    void logOutcome(const FirewallRequest& request, const FirewallFindings& findings, bool inboundOpen) const;

    std::shared_ptr<FirewallInspector> m_inspector;
    QString m_programPath;
    HostLog m_log;
};

} // namespace tovrin::host
