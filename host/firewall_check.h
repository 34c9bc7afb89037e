#pragma once

#include "firewall_reader.h"
#include "firewall_request.h"
#include "host_log.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <memory>

namespace tovrin::host {

// The host's answer to "ensureFirewallRule": it reports the firewall's state and, when the caller allows a
// prompt and the range is closed only for want of an opening, asks the firewall to open exactly the range
// (the firewall's own authorization asks the user), then looks again. One repair runs at a time; a repair
// that waited behind another looks again first. Sends its log lines before the answer.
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
    // Serialises repairs; resumes waiters in arrival order on a later turn of the loop.
    class RepairTurn {
    public:
        struct Acquire {
            RepairTurn* turn;
            bool await_ready() const noexcept;
            void await_suspend(std::coroutine_handle<> waiter) const;
            void await_resume() const noexcept {}
        };

        RepairTurn() = default;
        RepairTurn(const RepairTurn&) = delete;
        RepairTurn& operator=(const RepairTurn&) = delete;

        // co_await acquire(): the turn is this caller's until release().
        Acquire acquire() { return Acquire{this}; }
        void release();
        // How many repairs have ended so far.
        quint64 completed() const { return m_completed; }

    private:
        bool m_held = false;
        quint64 m_completed = 0;
        std::deque<std::coroutine_handle<>> m_waiters;
    };

    // seenRepairs: completed() when first was read; a repair that ended since then makes it stale.
    QCoro::Task<QVariantMap> repair(FirewallRequest request, FirewallFindings first, quint64 seenRepairs);
    void logOutcome(const FirewallRequest& request, const FirewallFindings& findings, bool inboundOpen) const;

    std::shared_ptr<FirewallReader> m_reader;
    QString m_programPath;
    HostLog m_log;
    std::shared_ptr<RepairTurn> m_turn = std::make_shared<RepairTurn>();
};

} // namespace tovrin::host
