#include "firewall_check.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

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
    // The program as the file system resolves it, when a link or a relative part makes it differ.
    const QString finalPath = programPath.isEmpty() ? QString() : QFileInfo(programPath).canonicalFilePath();
    if (!finalPath.isEmpty() && finalPath != QDir::cleanPath(programPath)) {
        reply.insert(QStringLiteral("programPathFinal"), finalPath);
    }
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
    const quint64 seenRepairs = m_turn->completed();
    auto reading = m_reader->read(request.startPort, request.endPort);
    const FirewallFindings findings = co_await std::move(reading);
    const bool repairable = !inboundOpen(findings) && request.promptIfMissing && !findings.blockAllInbound &&
                            findings.blockingRules.isEmpty() && findings.inspection == QLatin1String("firewalld");
    // A change is only ever the range the application listens on: unprivileged ports, at most 64 of them.
    if (repairable && (request.startPort < 1024 || request.endPort - request.startPort >= 64)) {
        QVariantMap reply = replyFor(request, findings, m_programPath);
        reply.insert(QStringLiteral("error"), QStringLiteral("bad_range"));
        m_log.send(QString::fromLatin1(HostLog::kFirewallTag), QStringLiteral("w"),
                   QStringLiteral("Firewall repair refused — port range out of bounds"),
                   {{QStringLiteral("startPort"), request.startPort}, {QStringLiteral("endPort"), request.endPort}});
        co_return reply;
    }
    if (repairable) {
        auto repairing = repair(request, findings, seenRepairs);
        co_return co_await std::move(repairing);
    }
    QVariantMap reply = replyFor(request, findings, m_programPath);
    logOutcome(request, findings, reply.value(QStringLiteral("inboundOpen")).toBool());
    co_return reply;
}

bool FirewallCheck::RepairTurn::Acquire::await_ready() const noexcept {
    if (turn->m_held) {
        return false;
    }
    turn->m_held = true;
    return true;
}

void FirewallCheck::RepairTurn::Acquire::await_suspend(std::coroutine_handle<> waiter) const {
    turn->m_waiters.push_back(waiter);
}

void FirewallCheck::RepairTurn::release() {
    ++m_completed;
    if (m_waiters.empty()) {
        m_held = false;
        return;
    }
    // The turn passes straight to the next waiter, which runs on a later turn of the loop.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<QVariantMap> FirewallCheck::repair(FirewallRequest request, FirewallFindings first, quint64 seenRepairs) {
    const QString tag = QString::fromLatin1(HostLog::kFirewallTag);
    const std::shared_ptr<RepairTurn> turn = m_turn;
    co_await turn->acquire();
    if (turn->completed() != seenRepairs) {
        // The repair before this one may have opened the range already: no second prompt for it.
        auto again = m_reader->read(request.startPort, request.endPort);
        first = co_await std::move(again);
        if (inboundOpen(first) || first.blockAllInbound || !first.blockingRules.isEmpty() ||
            first.inspection != QLatin1String("firewalld")) {
            turn->release();
            QVariantMap reply = replyFor(request, first, m_programPath);
            logOutcome(request, first, inboundOpen(first));
            co_return reply;
        }
    }
    auto changing = m_reader->openRange(first.zones, request.startPort, request.endPort);
    const FirewallChange change = co_await std::move(changing);
    if (change.declined) {
        turn->release();
        QVariantMap reply = replyFor(request, first, m_programPath);
        reply.remove(QStringLiteral("error"));
        reply.insert(QStringLiteral("uacDeclined"), true);
        m_log.send(tag, QStringLiteral("w"), QStringLiteral("Firewall repair not applied — authorization declined"),
                   {{QStringLiteral("zones"), HostLog::textList(first.zones)}});
        co_return reply;
    }
    if (change.runtimeOnly) {
        m_log.send(tag, QStringLiteral("w"), QStringLiteral("Firewall ports opened — open until the firewall reloads"),
                   {{QStringLiteral("zones"), HostLog::textList(first.zones)}});
    }
    if (!change.error.isEmpty()) {
        m_log.send(tag, QStringLiteral("e"), QStringLiteral("Firewall change refused by firewalld"),
                   {{QStringLiteral("error"), change.error}});
    }
    auto checking = m_reader->read(request.startPort, request.endPort);
    const FirewallFindings second = co_await std::move(checking);
    turn->release();
    const bool open = inboundOpen(second);
    const bool added = second.present && !first.present && change.applied;
    QVariantMap reply = replyFor(request, second, m_programPath);
    reply.insert(QStringLiteral("added"), added);
    reply.remove(QStringLiteral("error"));
    if (!open) {
        reply.insert(QStringLiteral("error"), change.pending            ? QStringLiteral("elevation_pending")
                                              : !change.error.isEmpty() ? QStringLiteral("firewalld_error")
                                                                        : QStringLiteral("repair_not_effective"));
    }
    const QVariantMap closing{{QStringLiteral("startPort"), request.startPort},
                              {QStringLiteral("endPort"), request.endPort},
                              {QStringLiteral("inboundOpen"), open},
                              {QStringLiteral("added"), added},
                              {QStringLiteral("zones"), HostLog::textList(first.zones)}};
    if (change.pending) {
        m_log.send(tag, QStringLiteral("w"),
                   QStringLiteral("Firewall repair still waiting on the authorization prompt"), closing);
    } else if (open) {
        m_log.send(tag, QStringLiteral("i"),
                   added ? QStringLiteral("Firewall rule added and verified") : QStringLiteral("Firewall rule present"),
                   closing);
    } else {
        m_log.send(tag, QStringLiteral("e"), QStringLiteral("Firewall repair did not take effect"), closing);
    }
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
