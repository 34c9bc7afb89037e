#include "firewall_check.h"

namespace tovrin::host {

FirewallCheck::FirewallCheck(std::shared_ptr<FirewallReader> reader, QString programPath, HostLog log)
    : m_reader(std::move(reader)), m_programPath(std::move(programPath)), m_log(std::move(log)) {}

QVariantMap FirewallCheck::replyFor(const FirewallRequest& request, const FirewallFindings& findings,
                                    const QString& programPath) {
    const bool inboundOpen = !findings.firewallEnabled || (findings.present && !findings.blockAllInbound);
    QVariantMap reply;
    reply.insert(QStringLiteral("present"), findings.present);
    reply.insert(QStringLiteral("allowSource"), findings.present ? QStringLiteral("named") : QStringLiteral("none"));
    reply.insert(QStringLiteral("added"), false);
    reply.insert(QStringLiteral("inboundOpen"), inboundOpen);
    reply.insert(QStringLiteral("blockedByRule"), false);
    reply.insert(QStringLiteral("blockRepairable"), false);
    reply.insert(QStringLiteral("blockingRules"), QVariantList());
    reply.insert(QStringLiteral("removedBlockingRules"), false);
    reply.insert(QStringLiteral("blockAllInbound"), findings.blockAllInbound);
    reply.insert(QStringLiteral("firewallEnabled"), findings.firewallEnabled);
    reply.insert(QStringLiteral("thirdPartyFirewalls"), HostLog::textList(findings.thirdPartyFirewalls));
    reply.insert(QStringLiteral("programPath"), programPath);
    reply.insert(QStringLiteral("inspection"), findings.inspection);
    reply.insert(QStringLiteral("uacDeclined"), false);
    if (!inboundOpen) {
        // As on every platform: a closed port is only reported when no prompt was allowed, and a block
        // that is not ours to lift is not repairable either way.
        reply.insert(QStringLiteral("error"),
                     request.promptIfMissing ? QStringLiteral("not_repairable") : QStringLiteral("prompt_suppressed"));
    }
    return reply;
}

QCoro::Task<QVariantMap> FirewallCheck::ensureFirewallRule(FirewallRequest request) {
    auto reading = m_reader->read(request.startPort, request.endPort);
    const FirewallFindings findings = co_await std::move(reading);
    QVariantMap reply = replyFor(request, findings, m_programPath);
    logOutcome(request, findings, reply.value(QStringLiteral("inboundOpen")).toBool());
    co_return reply;
}

void FirewallCheck::logOutcome(const FirewallRequest& request, const FirewallFindings& findings,
                               bool inboundOpen) const {
    const QString tag = QString::fromLatin1(HostLog::kFirewallTag);
    if (!findings.failure.isEmpty()) {
        m_log.send(tag, QStringLiteral("w"), QStringLiteral("Firewall rules could not be read"),
                   {{QStringLiteral("error"), findings.failure}});
    }
    if (findings.inspection == QLatin1String("unverified")) {
        m_log.send(tag, QStringLiteral("i"),
                   QStringLiteral("Firewall rules not readable without privileges — not gating"),
                   {{QStringLiteral("inspection"), findings.inspection},
                    {QStringLiteral("thirdPartyFirewalls"), HostLog::textList(findings.thirdPartyFirewalls)}});
        return;
    }
    if (inboundOpen) {
        QVariantMap data{{QStringLiteral("inboundOpen"), true}, {QStringLiteral("inspection"), findings.inspection}};
        if (!findings.zones.isEmpty()) {
            data.insert(QStringLiteral("zones"), HostLog::textList(findings.zones));
        }
        m_log.send(tag, QStringLiteral("i"), QStringLiteral("Firewall rule present"), data);
        return;
    }
    m_log.send(tag, QStringLiteral("w"), QStringLiteral("Firewall ports closed — the block is not ours to lift"),
               {{QStringLiteral("inspection"), findings.inspection},
                {QStringLiteral("zones"), HostLog::textList(findings.zones)},
                {QStringLiteral("startPort"), request.startPort},
                {QStringLiteral("endPort"), request.endPort},
                {QStringLiteral("promptIfMissing"), request.promptIfMissing}});
}

} // namespace tovrin::host
