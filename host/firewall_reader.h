#pragma once

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace tovrin::host {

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
class FirewallReader {
public:
    virtual ~FirewallReader() = default;
    virtual QCoro::Task<FirewallFindings> read(int startPort, int endPort) = 0;
};

} // namespace tovrin::host
