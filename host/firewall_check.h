#pragma once

#include "firewall_reader.h"
#include "firewall_request.h"
#include "host_log.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin::host {

// The host's answer to "ensureFirewallRule": it reports, never prompts and never repairs, so nothing is
// ever added or removed and a block is never repairable. Sends its log lines before the answer.
class FirewallCheck {
public:
    FirewallCheck(std::shared_ptr<FirewallReader> reader, QString programPath, HostLog log);

    QCoro::Task<QVariantMap> ensureFirewallRule(FirewallRequest request);

    // The reply map for one outcome, with the keys of the application's FirewallRuleStatus.
    // Peers can reach the range: no firewall, or an opening that no zone target or rule overrides.
    static bool inboundOpen(const FirewallFindings& findings);

    static QVariantMap replyFor(const FirewallRequest& request, const FirewallFindings& findings,
                                const QString& programPath);

private:
    void logOutcome(const FirewallRequest& request, const FirewallFindings& findings, bool inboundOpen) const;

    std::shared_ptr<FirewallReader> m_reader;
    QString m_programPath;
    HostLog m_log;
};

} // namespace tovrin::host
