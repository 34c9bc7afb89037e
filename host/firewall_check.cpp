#include "firewall_check.h"

namespace tovrin::host {

FirewallCheck::FirewallCheck(std::shared_ptr<FirewallReader> reader, QString programPath, HostLog log)
    : m_reader(std::move(reader)), m_programPath(std::move(programPath)), m_log(std::move(log)) {}

QVariantMap FirewallCheck::replyFor(const FirewallRequest& request, const FirewallFindings& findings,
                                    const QString& programPath) {
    const bool inboundOpen = FirewallCheck::inboundOpen(findings);
    QVariantMap reply;
    reply.insert(QStringLiteral("present"), findings.present);
    QString allowSource = findings.allowSource;
    if (allowSource.isEmpty()) {
        allowSource = findings.present ? QStringLiteral("named") : QStringLiteral("none");
    }
    reply.insert(QStringLiteral("allowSource"), allowSource);
    reply.insert(QStringLiteral("added"), false);
    reply.insert(QStringLiteral("inboundOpen"), inboundOpen);
    reply.insert(QStringLiteral("blockedByRule"), !findings.blockingRules.isEmpty());
    // Rules that drop or reject the range are never the application's to lift.
    reply.insert(QStringLiteral("blockRepairable"), findings.blockingRules.isEmpty());
    reply.insert(QStringLiteral("blockingRules"), HostLog::textList(findings.blockingRules));
    reply.insert(QStringLiteral("removedBlockingRules"), false);
    reply.insert(QStringLiteral("blockAllInbound"), findings.blockAllInbound);
    reply.insert(QStringLiteral("firewallEnabled"), findings.firewallEnabled);
    reply.insert(QStringLiteral("thirdPartyFirewalls"), HostLog::textList(findings.thirdPartyFirewalls));
    reply.insert(QStringLiteral("programPath"), programPath);
    reply.insert(QStringLiteral("inspection"), findings.inspection);
    reply.insert(QStringLiteral("uacDeclined"), false);
    if (!inboundOpen) {
        // A closed port is only reported when no prompt was allowed; with a prompt, this check has no
        // way to change the firewall, so every block is reported as not repairable.
        reply.insert(QStringLiteral("error"),
                     request.promptIfMissing ? QStringLiteral("not_repairable") : QStringLiteral("prompt_suppressed"));
    }
    return reply;
}

bool FirewallCheck::inboundOpen(const FirewallFindings& findings) {
    return !findings.firewallEnabled ||
           (findings.present && findings.blockingRules.isEmpty() && !findings.blockAllInbound);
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
    const bool blockedElsewhere = findings.blockAllInbound || !findings.blockingRules.isEmpty();
    const QVariantMap blockData{{QStringLiteral("blockingRules"), HostLog::textList(findings.blockingRules)},
                                {QStringLiteral("programPath"), m_programPath},
                                {QStringLiteral("repairable"), findings.blockingRules.isEmpty()},
                                {QStringLiteral("blockAllInbound"), findings.blockAllInbound},
                                {QStringLiteral("zones"), HostLog::textList(findings.zones)}};
    if (!request.promptIfMissing) {
        if (blockedElsewhere) {
            m_log.send(tag, QStringLiteral("w"), QStringLiteral("Firewall blocked by explicit rule"), blockData);
        } else {
            m_log.send(tag, QStringLiteral("w"),
                       QStringLiteral("Firewall rule missing — prompt suppressed by back-off"));
        }
        return;
    }
    if (blockedElsewhere) {
        m_log.send(tag, QStringLiteral("w"), QStringLiteral("Firewall repair skipped — the block is not ours to lift"),
                   blockData);
        return;
    }
    m_log.send(tag, QStringLiteral("w"), QStringLiteral("Firewall ports closed — no repair available here"),
               {{QStringLiteral("inspection"), findings.inspection},
                {QStringLiteral("zones"), HostLog::textList(findings.zones)},
                {QStringLiteral("startPort"), request.startPort},
                {QStringLiteral("endPort"), request.endPort},
                {QStringLiteral("promptIfMissing"), request.promptIfMissing}});
}

} // namespace tovrin::host
