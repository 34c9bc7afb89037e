/*
 * Runs a caller's coroutine on a periodic timer. Ticks and direct calls alike go through runOnce,
 * whose shared running flag turns overlapping calls into no-ops.
 */
#include "core/util/periodic_check.h"

#include "core/util/detach.h"

namespace tovrin {

PeriodicCheck::PeriodicCheck(std::shared_ptr<Scheduler> scheduler, std::chrono::milliseconds interval, QString name,
                             Check check)
    : m_scheduler(std::move(scheduler)), m_interval(interval), m_name(std::move(name)), m_check(std::move(check)) {}

PeriodicCheck::~PeriodicCheck() {
    *m_alive = false;
}

void PeriodicCheck::start(bool checkAtOnce) {
    m_timer.cancel();
    if (checkAtOnce) {
        // QCoro tasks start eagerly, so this check runs up to its first suspension inside start.
        detach(runOnce(), m_name);
    }
    m_timer = m_scheduler->periodic(m_interval, [this] { detach(runOnce(), m_name); });
}

QCoro::Task<void> PeriodicCheck::runOnce() {
    if (*m_running) {
        co_return;
    }
    // The flag is shared, so clearing it touches nothing of a check object that is gone.
    const std::shared_ptr<bool> running = m_running;
    *running = true;
    try {
        auto checking = m_check();
        co_await std::move(checking);
    } catch (...) {
        *running = false;
        // The flag is cleared before rethrowing; otherwise one failed check would block the later
        // ones.
        throw;
    }
    *running = false;
}

} // namespace tovrin
