#pragma once

#include "firewall_reader.h"
#include "firewall_request.h"
#include "host_log.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <deque>
#include <memory>

namespace tovrin {
class Scheduler;
}

namespace tovrin::host {

// The host's answer to "ensureFirewallRule": it reports the firewall's state and, when the caller allows a
// prompt and the range is closed only for want of an opening, asks the firewall to open exactly the range
// (the firewall's own authorization asks the user), then looks again. One repair runs at a time; a repair
// that waited behind another looks again first. Each request gathers its log lines and sends them, in
// order, before its answer. A request is answered within kRequestBound on the scheduler, also while its
// repair still waits on the user; what it does after that is logged as it happens.
class FirewallCheck {
public:
    // Inside the application's 150 s wait, with room for the answer to reach it.
    static constexpr std::chrono::milliseconds kRequestBound{145000};

    FirewallCheck(std::shared_ptr<FirewallReader> reader, QString programPath, HostLog log,
                  std::shared_ptr<Scheduler> scheduler);

    QCoro::Task<QVariantMap> ensureFirewallRule(FirewallRequest request);

    // Peers can reach the range: no firewall, or an opening that no zone target or rule overrides.
    static bool inboundOpen(const FirewallFindings& findings);

    // The reply map for one outcome, with the keys of the application's FirewallRuleStatus.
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

    // What the checks share; kept by every running check, so a check outlives the channel's handler.
    struct Shared {
        Shared(std::shared_ptr<FirewallReader> firewall, QString program, HostLog lines)
            : reader(std::move(firewall)), programPath(std::move(program)), log(std::move(lines)) {}
        std::shared_ptr<FirewallReader> reader;
        QString programPath;
        HostLog log;
        RepairTurn turn;
    };
    struct Run;

    static QCoro::Task<void> check(std::shared_ptr<Shared> shared, std::shared_ptr<Run> run);
    // seenRepairs: completed() when first was read; a repair that ended since then makes it stale.
    static QCoro::Task<void> repair(std::shared_ptr<Shared> shared, std::shared_ptr<Run> run, quint64 seenRepairs);
    static void logOutcome(const Shared& shared, Run& run, const FirewallFindings& findings, bool inboundOpen);
    static void boundReached(const Shared& shared, Run& run);

    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<Scheduler> m_scheduler;
};

} // namespace tovrin::host
