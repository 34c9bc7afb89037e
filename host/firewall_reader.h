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
    // How the range is open: "named" (the exact TCP entry a repair adds), "ports" (any other port entry,
    // service or zone that opens a TCP port of the range), "none". Empty: derived from present.
    QString allowSource;
    // A zone that applies drops or rejects what it does not open: nothing the application could change.
    bool blockAllInbound = false;
    // Rules that drop or reject TCP in the range (firewalld's rich rules, as written); never ours to lift.
    QStringList blockingRules;
    QStringList thirdPartyFirewalls;
    // The zones that were read (for the log).
    QStringList zones;
    // Why the rules could not be read, when they could not (for the log).
    QString failure;
};

// What asking the firewall to open the range did.
struct FirewallChange {
    // At least one change call was made and accepted.
    bool applied = false;
    // The user refused or dismissed the authorization.
    bool declined = false;
    // The authorization was not answered in time.
    bool pending = false;
    // A runtime change was made but its permanent twin was refused: open until the firewall reloads.
    bool runtimeOnly = false;
    // The firewall's own error name when it failed for another reason.
    QString error;
    // This reader cannot change the firewall.
    bool unsupported = false;
};

// Looks at the firewall without changing it and without asking anybody; changes it only when asked to.
class FirewallReader {
public:
    virtual ~FirewallReader() = default;
    virtual QCoro::Task<FirewallFindings> read(int startPort, int endPort) = 0;
    // Opens exactly the TCP range in the given zones, with the firewall's own authorization.
    virtual QCoro::Task<FirewallChange> openRange(QStringList zones, int startPort, int endPort) {
        Q_UNUSED(zones);
        Q_UNUSED(startPort);
        Q_UNUSED(endPort);
        co_return FirewallChange{.unsupported = true};
    }
};

} // namespace tovrin::host
