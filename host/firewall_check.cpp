/*
 * Answers whether a port range is open for inbound traffic and, when a prompt is allowed, tries to
 * open it through firewalld. ensureFirewallRule() starts a time bound and a detached check(), then
 * waits for whichever answers the shared Run first; later answers are dropped. check() takes the
 * first look and hands over to repair() when only an opening is missing. Repairs run one at a time
 * through RepairTurn and look again after the change. replyFor() and logOutcome() turn the same
 * findings into the reply map and the log lines.
 */
#include "firewall_check.h"

#include "host_async.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QMetaObject>

#include <exception>
#include <optional>

namespace tovrin::host {

namespace {

const QString kFirewallCheckTag = QString::fromLatin1(HostLog::kFirewallTag);

// Whether the first look leaves a repair this host can make: firewalld read, the range closed only for
// want of an opening.
bool firewallCheckCanRepair(const FirewallFindings& findings) {
    // With blocking rules and the general block ruled out, a range that is not open can only mean
    // that the firewall is on and present is false.
    return !FirewallCheck::inboundOpen(findings) && !findings.blockAllInbound && findings.blockingRules.isEmpty() &&
           findings.inspection == QLatin1String("firewalld");
}

} // namespace

// One request while it runs: its lines, gathered until it is answered, and its answer.
struct FirewallCheck::Run {
    struct Line {
        QString level;
        QString message;
        QVariantMap data;
    };
    struct Answer {
        QVariantMap reply;
        QList<Line> lines;
    };

    Run(FirewallRequest asked, HostLog hostLog) : request(asked), log(std::move(hostLog)) {}

    // Gathered for sending before the answer; once the request is answered, sent as it happens.
    void logLine(const QString& level, const QString& message, const QVariantMap& data = {}) {
        if (answered) {
            log.send(kFirewallCheckTag, level, message, data);
            return;
        }
        lines.append(Line{level, message, data});
    }

    // The first answer counts; the lines gathered so far go with it.
    void finish(QVariantMap reply) {
        if (answered) {
            return;
        }
        // Set before the lines are handed over, so that a line logged from here on is sent
        // directly instead of joining a list nobody will deliver.
        answered = true;
        answer.complete(Answer{std::move(reply), std::move(lines)});
        lines.clear();
    }

    const FirewallRequest request;
    HostLog log;
    HostOnce<Answer> answer;
    // Shared by check(), repair() and boundReached(). The coroutines test it again after they were
    // suspended, since the bound may have answered meanwhile.
    bool answered = false;
    QList<Line> lines;
    // The look the repair builds on, once taken.
    std::optional<FirewallFindings> first;
};

FirewallCheck::FirewallCheck(std::shared_ptr<FirewallReader> reader, QString programPath, HostLog log,
                             std::shared_ptr<Scheduler> scheduler)
    : m_shared(std::make_shared<Shared>(std::move(reader), std::move(programPath), std::move(log))),
      m_scheduler(std::move(scheduler)) {}

QVariantMap FirewallCheck::replyFor(const FirewallRequest& request, const FirewallFindings& findings,
                                    const QString& programPath) {
    const bool inboundOpen = FirewallCheck::inboundOpen(findings);
    QVariantMap reply;
    reply.insert(QStringLiteral("present"), findings.present);
    QString allowSource = findings.allowSource;
    // A missing source is filled in from present, so the reply names one in either case.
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
    // This is the default error. Callers that know more replace or remove it: check() for a bad
    // range, boundReached() for a pending prompt, repair() for a declined or finished change.
    if (!inboundOpen) {
        // A closed port is only reported when no prompt was allowed; with a prompt, this check has no
        // way to change the firewall, so every block is reported as not repairable.
        reply.insert(QStringLiteral("error"),
                     request.promptIfMissing ? QStringLiteral("not_repairable") : QStringLiteral("prompt_suppressed"));
    }
    return reply;
}

// A firewall that is switched off counts as open whatever the other findings say. With it on, an
// opening must be present and neither a blocking rule nor the general block may stand against it.
bool FirewallCheck::inboundOpen(const FirewallFindings& findings) {
    return !findings.firewallEnabled ||
           (findings.present && findings.blockingRules.isEmpty() && !findings.blockAllInbound);
}

QCoro::Task<QVariantMap> FirewallCheck::ensureFirewallRule(FirewallRequest request) {
    // The coroutines and the timer callback hold this pointer and the run themselves, so after the
    // first suspension a request no longer needs the FirewallCheck object.
    const std::shared_ptr<Shared> shared = m_shared;
    const auto run = std::make_shared<Run>(request, shared->log);
    // Started before the check, so that the bound covers the first read, the wait for a turn and
    // the prompt together.
    const Timer bound = m_scheduler->singleShot(kRequestBound, [shared, run] { boundReached(*shared, *run); });
    auto checking = check(shared, run);
    runDetached(std::move(checking));
    auto waiting = run->answer.future();
    // Completed by the first finish(), from the check, the repair or the bound. The losing side
    // keeps running detached, and its own finish() then does nothing.
    const Run::Answer answer = co_await std::move(waiting);
    // The request's lines reach the application before its answer, in the order they were logged.
    for (const Run::Line& line : answer.lines) {
        auto sending = shared->log.deliver(kFirewallCheckTag, line.level, line.message, line.data);
        co_await std::move(sending);
    }
    co_return answer.reply;
}

QCoro::Task<void> FirewallCheck::check(std::shared_ptr<Shared> shared, std::shared_ptr<Run> run) {
    const FirewallRequest request = run->request;
    // Taken before the read: a repair that ends while the read is under way may not show in its
    // result, and must later count as newer.
    const quint64 seenRepairs = shared->turn.completed();
    std::optional<FirewallFindings> looked;
    QString failure;
    try {
        auto reading = shared->reader->read(request.startPort, request.endPort);
        looked = co_await std::move(reading);
    } catch (...) {
        try {
            std::rethrow_exception(std::current_exception());
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        } catch (...) {
            failure = QStringLiteral("unknown error");
        }
    }
    // The bound may have passed during the read. It has then answered as unread, and these
    // findings are dropped without starting a repair.
    if (run->answered) {
        co_return;
    }
    if (!looked) {
        // Rules that cannot be read are reported, and do not gate the user.
        FirewallFindings unread;
        // Enabled and present with no blocking rules makes inboundOpen() true, so the reply
        // carries no error; "unverified" is what tells it apart from a range that was seen to be
        // open.
        unread.inspection = QStringLiteral("unverified");
        unread.firewallEnabled = true;
        unread.present = true;
        unread.failure = failure;
        logOutcome(*shared, *run, unread, true);
        run->finish(replyFor(request, unread, shared->programPath));
        co_return;
    }
    const FirewallFindings findings = *looked;
    run->first = findings;
    const bool repairable = request.promptIfMissing && firewallCheckCanRepair(findings);
    // A change is only ever the range the application listens on: unprivileged ports, at most 64 of them.
    if (repairable && (request.startPort < 1024 || request.endPort - request.startPort >= 64)) {
        QVariantMap reply = replyFor(request, findings, shared->programPath);
        // Replaces the "not_repairable" that replyFor() put in for a closed range with a prompt
        // allowed.
        reply.insert(QStringLiteral("error"), QStringLiteral("bad_range"));
        run->logLine(QStringLiteral("w"), QStringLiteral("Firewall repair refused — port range out of bounds"),
                     {{QStringLiteral("startPort"), request.startPort}, {QStringLiteral("endPort"), request.endPort}});
        run->finish(reply);
        co_return;
    }
    if (repairable) {
        auto repairing = repair(shared, run, seenRepairs);
        co_await std::move(repairing);
        co_return;
    }
    const QVariantMap reply = replyFor(request, findings, shared->programPath);
    logOutcome(*shared, *run, findings, reply.value(QStringLiteral("inboundOpen")).toBool());
    run->finish(reply);
}

// Gives the request its answer when time runs out, without stopping the work. What it says depends
// on how far the run got: no first look yet is treated like a failed read and does not gate, while
// a stored look means that a repair is still on its way.
void FirewallCheck::boundReached(const Shared& shared, Run& run) {
    if (run.answered) {
        return;
    }
    const FirewallRequest& request = run.request;
    if (!run.first) {
        FirewallFindings unread;
        unread.inspection = QStringLiteral("unverified");
        unread.firewallEnabled = true;
        unread.present = true;
        unread.failure = QStringLiteral("the firewall was not read in time");
        logOutcome(shared, run, unread, true);
        run.finish(replyFor(request, unread, shared.programPath));
        return;
    }
    // Only a repair outlives the first look: it still waits for its turn or on the user.
    QVariantMap reply = replyFor(request, *run.first, shared.programPath);
    reply.insert(QStringLiteral("error"), QStringLiteral("elevation_pending"));
    run.logLine(QStringLiteral("w"), QStringLiteral("Firewall repair still waiting on the authorization prompt"),
                {{QStringLiteral("startPort"), request.startPort},
                 {QStringLiteral("endPort"), request.endPort},
                 {QStringLiteral("inboundOpen"), false},
                 {QStringLiteral("added"), false},
                 {QStringLiteral("zones"), HostLog::textList(run.first->zones)},
                 {QStringLiteral("timeoutSeconds"),
                  static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(kRequestBound).count())}});
    run.finish(reply);
}

// Takes a free turn at once, without suspending. Otherwise the coroutine is queued by
// await_suspend() and resumed by release(). Nothing here takes a lock, so acquiring and releasing
// must stay on one thread.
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
    // Counts every turn that ended, including dropped and declined repairs. For a waiter that
    // costs at most one extra read.
    ++m_completed;
    if (m_waiters.empty()) {
        m_held = false;
        return;
    }
    // The turn passes straight to the next waiter, which runs on a later turn of the loop.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    // release() runs from a destructor inside the ending repair; resuming directly would run the
    // next repair nested within it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

// Waits for the turn, looks again if another repair ended in the meantime, asks for the change and
// then answers from a fresh look. The run may be answered by the bound at each suspension, so the
// steps before the prompt check for that.
QCoro::Task<void> FirewallCheck::repair(std::shared_ptr<Shared> shared, std::shared_ptr<Run> run, quint64 seenRepairs) {
    const FirewallRequest request = run->request;
    FirewallFindings first = *run->first;
    co_await shared->turn.acquire();
    // Whatever happens below, the next repair gets its turn when this one ends.
    struct Release {
        RepairTurn& turn;
        ~Release() { turn.release(); }
    } release{shared->turn};
    if (run->answered) {
        // Answered while it waited: nobody waits for this repair any more, so the user is not asked.
        run->logLine(QStringLiteral("i"), QStringLiteral("Firewall repair dropped — its request was already answered"),
                     {{QStringLiteral("startPort"), request.startPort}, {QStringLiteral("endPort"), request.endPort}});
        co_return;
    }
    // Two requests may both start at count 0. The first repair ends and makes it 1; the second
    // then finds 1 instead of 0, so its first look is out of date.
    if (shared->turn.completed() != seenRepairs) {
        // The repair before this one may have opened the range already: no second prompt for it.
        auto again = shared->reader->read(request.startPort, request.endPort);
        first = co_await std::move(again);
        // boundReached() builds its reply from this copy, so it has to follow the newer look.
        run->first = first;
        if (run->answered) {
            co_return;
        }
        // Covers a range that is open by now as well as one that has since been blocked in a way a
        // repair cannot lift; both are answered without a prompt.
        if (!firewallCheckCanRepair(first)) {
            const QVariantMap reply = replyFor(request, first, shared->programPath);
            logOutcome(*shared, *run, first, inboundOpen(first));
            run->finish(reply);
            co_return;
        }
    }
    // The bound can pass while the user decides. The change and the look after it still go on, but
    // their lines are then sent directly and the final finish() has no effect.
    auto changing = shared->reader->openRange(first.zones, request.startPort, request.endPort);
    const FirewallChange change = co_await std::move(changing);
    if (change.declined) {
        QVariantMap reply = replyFor(request, first, shared->programPath);
        // Declining is the user's choice and is reported by uacDeclined alone; inboundOpen stays
        // false from the look before the prompt.
        reply.remove(QStringLiteral("error"));
        reply.insert(QStringLiteral("uacDeclined"), true);
        run->logLine(QStringLiteral("w"), QStringLiteral("Firewall repair not applied — authorization declined"),
                     {{QStringLiteral("zones"), HostLog::textList(first.zones)}});
        run->finish(reply);
        co_return;
    }
    if (change.runtimeOnly) {
        run->logLine(QStringLiteral("w"), QStringLiteral("Firewall ports opened — open until the firewall reloads"),
                     {{QStringLiteral("zones"), HostLog::textList(first.zones)}});
    }
    // Neither this nor runtimeOnly ends the repair: the look that follows decides whether the
    // range is open.
    if (!change.error.isEmpty()) {
        run->logLine(QStringLiteral("e"), QStringLiteral("Firewall change refused by firewalld"),
                     {{QStringLiteral("error"), change.error}});
    }
    auto checking = shared->reader->read(request.startPort, request.endPort);
    const FirewallFindings second = co_await std::move(checking);
    const bool open = inboundOpen(second);
    // True only when this change made the difference. If the first look already had an opening, or
    // the change was not applied, the range may be open but added stays false.
    const bool added = second.present && !first.present && change.applied;
    QVariantMap reply = replyFor(request, second, shared->programPath);
    reply.insert(QStringLiteral("added"), added);
    reply.remove(QStringLiteral("error"));
    if (!open) {
        // The order matters when several apply: a pending prompt outranks an error from firewalld,
        // and "repair_not_effective" remains for a change that reported neither and still left the
        // range closed.
        reply.insert(QStringLiteral("error"), change.pending            ? QStringLiteral("elevation_pending")
                                              : !change.error.isEmpty() ? QStringLiteral("firewalld_error")
                                                                        : QStringLiteral("repair_not_effective"));
    }
    // Names the zones of the look before the change, since those were passed to openRange().
    const QVariantMap closing{{QStringLiteral("startPort"), request.startPort},
                              {QStringLiteral("endPort"), request.endPort},
                              {QStringLiteral("inboundOpen"), open},
                              {QStringLiteral("added"), added},
                              {QStringLiteral("zones"), HostLog::textList(first.zones)}};
    if (change.pending) {
        run->logLine(QStringLiteral("w"), QStringLiteral("Firewall repair still waiting on the authorization prompt"),
                     closing);
    } else if (open) {
        run->logLine(QStringLiteral("i"),
                     added ? QStringLiteral("Firewall rule added and verified")
                           : QStringLiteral("Firewall rule present"),
                     closing);
    } else {
        run->logLine(QStringLiteral("e"), QStringLiteral("Firewall repair did not take effect"), closing);
    }
    run->finish(reply);
}

// Picks the lines for a look that leads to no change. The order of the tests matters: unverified
// findings are settled before inboundOpen, because they count as open without having been seen so.
void FirewallCheck::logOutcome(const Shared& shared, Run& run, const FirewallFindings& findings, bool inboundOpen) {
    const FirewallRequest& request = run.request;
    // Does not return: a failed read from check() gives this warning and then the "not gating"
    // line as well.
    if (!findings.failure.isEmpty()) {
        run.logLine(QStringLiteral("w"), QStringLiteral("Firewall rules could not be read"),
                    {{QStringLiteral("error"), findings.failure}});
    }
    if (findings.inspection == QLatin1String("unverified")) {
        run.logLine(QStringLiteral("i"), QStringLiteral("Firewall rules not readable without privileges — not gating"),
                    {{QStringLiteral("inspection"), findings.inspection},
                     {QStringLiteral("thirdPartyFirewalls"), HostLog::textList(findings.thirdPartyFirewalls)}});
        return;
    }
    if (inboundOpen) {
        QVariantMap data{{QStringLiteral("inboundOpen"), true}, {QStringLiteral("inspection"), findings.inspection}};
        if (!findings.zones.isEmpty()) {
            data.insert(QStringLiteral("zones"), HostLog::textList(findings.zones));
        }
        run.logLine(QStringLiteral("i"), QStringLiteral("Firewall rule present"), data);
        return;
    }
    // Separates a range that something actively blocks from one that merely lacks an opening; the
    // wording below depends on it.
    const bool blockedElsewhere = findings.blockAllInbound || !findings.blockingRules.isEmpty();
    const QVariantMap blockData{{QStringLiteral("blockingRules"), HostLog::textList(findings.blockingRules)},
                                {QStringLiteral("programPath"), shared.programPath},
                                {QStringLiteral("repairable"), findings.blockingRules.isEmpty()},
                                {QStringLiteral("blockAllInbound"), findings.blockAllInbound},
                                {QStringLiteral("zones"), HostLog::textList(findings.zones)}};
    // Without permission to prompt no repair was considered, so the lines here say only why the
    // range is closed.
    if (!request.promptIfMissing) {
        if (blockedElsewhere) {
            run.logLine(QStringLiteral("w"), QStringLiteral("Firewall blocked by explicit rule"), blockData);
        } else {
            run.logLine(QStringLiteral("w"), QStringLiteral("Firewall rule missing — prompt suppressed by back-off"));
        }
        return;
    }
    if (blockedElsewhere) {
        run.logLine(QStringLiteral("w"), QStringLiteral("Firewall repair skipped — the block is not ours to lift"),
                    blockData);
        return;
    }
    // What is left is a missing opening with a prompt allowed, where inspection is not "firewalld"
    // and firewallCheckCanRepair() therefore said no.
    run.logLine(QStringLiteral("w"), QStringLiteral("Firewall ports closed — no repair available here"),
                {{QStringLiteral("inspection"), findings.inspection},
                 {QStringLiteral("zones"), HostLog::textList(findings.zones)},
                 {QStringLiteral("startPort"), request.startPort},
                 {QStringLiteral("endPort"), request.endPort},
                 {QStringLiteral("promptIfMissing"), request.promptIfMissing}});
}

} // namespace tovrin::host
