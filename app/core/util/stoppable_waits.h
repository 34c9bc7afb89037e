#pragma once

#include "core/util/completer.h"
#include "core/util/scheduler.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <map>
#include <memory>
#include <utility>

namespace tovrin {

// How a stoppable wait ended.
enum class WaitOutcome { elapsed, stopped };

// The pauses of work that must not outlive the quit: each delay() completes after its time, or as soon
// as stop() is called, whichever comes first, and says which. Once stopped, every later delay()
// completes at once with `stopped`, so a retry loop ends at its next pause. Waits run on the injected
// scheduler and their waiters resume on a later turn of the event loop, never inside stop(). A wait
// may outlive this object: it then ends on time.
class StoppableWaits {
public:
    explicit StoppableWaits(std::shared_ptr<Scheduler> scheduler)
        : m_scheduler(std::move(scheduler)), m_state(std::make_shared<State>()) {}
    StoppableWaits(const StoppableWaits&) = delete;
    StoppableWaits& operator=(const StoppableWaits&) = delete;

    QCoro::Task<WaitOutcome> delay(std::chrono::milliseconds delay) {
        if (m_state->stopped) {
            return alreadyStopped();
        }
        const quint64 id = m_state->nextId++;
        auto entry = std::make_shared<Pending>();
        const std::weak_ptr<State> weak = m_state;
        entry->timer = m_scheduler->singleShot(delay, [weak, id] {
            if (const auto state = weak.lock()) {
                state->finish(id, WaitOutcome::elapsed);
            }
        });
        m_state->pending.emplace(id, entry);
        return waitOn(entry->done, m_state, m_scheduler);
    }

    // Ends every pending wait with `stopped` and makes every later one end at once. Stopping again
    // does nothing.
    void stop() {
        if (m_state->stopped) {
            return;
        }
        m_state->stopped = true;
        while (!m_state->pending.empty()) {
            m_state->finish(m_state->pending.begin()->first, WaitOutcome::stopped);
        }
    }

    bool isStopped() const { return m_state->stopped; }
    // Waits begun and not yet ended.
    int pendingCount() const { return static_cast<int>(m_state->pending.size()); }

private:
    struct Pending {
        Completer<WaitOutcome> done;
        Timer timer;
    };

    struct State {
        bool stopped = false;
        quint64 nextId = 0;
        // Ordered by start: stop() ends the waits in the order they began.
        std::map<quint64, std::shared_ptr<Pending>> pending;

        void finish(quint64 id, WaitOutcome outcome) {
            const auto found = pending.find(id);
            if (found == pending.end()) {
                return;
            }
            const std::shared_ptr<Pending> entry = std::move(found->second);
            pending.erase(found);
            // Safe also from the wait's own timer callback: the schedulers keep a running callback alive.
            entry->timer.cancel();
            entry->done.complete(outcome);
        }
    };

    static QCoro::Task<WaitOutcome> alreadyStopped() { co_return WaitOutcome::stopped; }

    // The waiter holds the state and the scheduler until its wait ends, so that the wait ends on time
    // also when this object has gone.
    static QCoro::Task<WaitOutcome> waitOn(Completer<WaitOutcome> done, std::shared_ptr<State> state,
                                           std::shared_ptr<Scheduler> scheduler) {
        Q_UNUSED(state);
        Q_UNUSED(scheduler);
        auto ended = done.future();
        co_return co_await std::move(ended);
    }

    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<State> m_state;
};

} // namespace tovrin
