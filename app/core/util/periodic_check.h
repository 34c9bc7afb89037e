#pragma once

#include "core/util/scheduler.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace tovrin {

// An asynchronous check run on a periodic timer, one at a time: a tick (or a direct call) while the
// previous check still runs does nothing. The owner keeps it as a member; once the owner is gone the
// alive flag reads false, so a check resuming after an await can tell before touching its owner.
class PeriodicCheck {
public:
    using Check = std::function<QCoro::Task<void>()>;

    PeriodicCheck(std::shared_ptr<Scheduler> scheduler, std::chrono::milliseconds interval, QString name, Check check);
    ~PeriodicCheck();
    PeriodicCheck(const PeriodicCheck&) = delete;
    PeriodicCheck& operator=(const PeriodicCheck&) = delete;

    // (Re)starts the timer, first tick after one interval; with `checkAtOnce` also one check now, not
    // awaited. What a check throws is reported as an uncaught error under the name.
    void start(bool checkAtOnce);
    // One check, unless one is running; completes when it has.
    QCoro::Task<void> runOnce();

    std::shared_ptr<const bool> aliveFlag() const { return m_alive; }

private:
    std::shared_ptr<Scheduler> m_scheduler;
    std::chrono::milliseconds m_interval;
    QString m_name;
    Check m_check;
    Timer m_timer;
    std::shared_ptr<bool> m_running = std::make_shared<bool>(false);
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tovrin
