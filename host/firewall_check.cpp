#include "firewall_check.h"

#include <QMetaType>

#include <algorithm>

namespace tovrin::host {

namespace {

// A 32-bit integer, or the low 32 bits of a 64-bit one; anything else keeps the fallback.
int readPortArgument(const QVariantMap& arguments, const QString& key, int fallback) {
    const QVariant value = arguments.value(key);
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toInt();
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return static_cast<int>(static_cast<quint32>(value.toULongLong()));
    default:
        return fallback;
    }
}

} // namespace

FirewallRequest FirewallRequest::fromArguments(const QVariant& arguments) {
    FirewallRequest request;
    const QVariantMap map = arguments.toMap();
    const int start = readPortArgument(map, QStringLiteral("startPort"), request.startPort);
    const int end = readPortArgument(map, QStringLiteral("endPort"), request.endPort);
    request.startPort = std::clamp(start, 1, 65535);
    request.endPort = std::max(std::min(end, 65535), request.startPort);
    const QVariant prompt = map.value(QStringLiteral("promptIfMissing"));
    if (prompt.metaType().id() == QMetaType::Bool) {
        request.promptIfMissing = prompt.toBool();
    }
    return request;
}

FirewallCheck::FirewallCheck(std::shared_ptr<FirewallInspector> inspector, QString programPath, HostLog log)
    : m_inspector(std::move(inspector)), m_programPath(std::move(programPath)), m_log(std::move(log)) {}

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
    auto inspection = m_inspector->inspect(request.startPort, request.endPort);
    const FirewallFindings findings = co_await std::move(inspection);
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
