#pragma once

#include "core/util/scheduler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace tovrin::host {

// The host's own small pieces of asynchrony: the executable reaches only what the application library
// shares with it, so these stand on Qt alone.

// A value that arrives once and is awaited by one coroutine, which resumes on a later turn of the loop,
// never inside complete(). Later values are ignored. Copies share one state.
template <typename T>
class HostOnce {
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
        void await_resume() const noexcept {}
    };

public:
    HostOnce() : m_state(std::make_shared<State>()) {}

    bool isCompleted() const { return m_state->value.has_value(); }

    void complete(T value) {
        if (m_state->value) {
            return;
        }
        m_state->value.emplace(std::move(value));
        if (const std::coroutine_handle<> waiter = std::exchange(m_state->waiter, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [state = m_state, waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    QCoro::Task<T> future() const { return waitFor(m_state); }

private:
    static QCoro::Task<T> waitFor(std::shared_ptr<State> state) {
        // A named awaiter: GCC 12 destroys a braced temporary inside co_await twice.
        Awaiter awaiter{state};
        co_await awaiter;
        T copy = *state->value;
        co_return copy;
    }

    std::shared_ptr<State> m_state;
};

// A coroutine nobody awaits: it runs to its end on its own and then frees itself.
struct HostDetached {
    struct promise_type {
        HostDetached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        // The tasks handed over catch their own errors; one that escapes is reported, not rethrown.
        void unhandled_exception() noexcept { qCritical("Tovrin host: a detached task failed"); }
    };
};

inline HostDetached runDetached(QCoro::Task<void> task) {
    co_await std::move(task);
}

// The scheduler of the host's own limits, on Qt's timers of the main thread.
class HostScheduler final : public Scheduler {
public:
    Timer singleShot(std::chrono::milliseconds delay, Callback callback) override {
        return start(delay, false, std::move(callback));
    }
    Timer periodic(std::chrono::milliseconds interval, Callback callback) override {
        return start(interval, true, std::move(callback));
    }

private:
    struct Entry final : Cancellable {
        ~Entry() override { cancel(); }
        void cancel() override {
            if (timer) {
                timer->stop();
                // Possibly inside its own signal: deleted on a later turn.
                timer.release()->deleteLater();
            }
        }
        bool isActive() const override { return timer && timer->isActive(); }
        std::unique_ptr<QTimer> timer;
    };

    static Timer start(std::chrono::milliseconds delay, bool repeating, Callback callback) {
        auto entry = std::make_shared<Entry>();
        entry->timer = std::make_unique<QTimer>();
        entry->timer->setTimerType(Qt::PreciseTimer);
        entry->timer->setSingleShot(!repeating);
        entry->timer->setInterval(std::max(delay, std::chrono::milliseconds(0)));
        const std::weak_ptr<Entry> weak = entry;
        QObject::connect(entry->timer.get(), &QTimer::timeout, [weak, callback = std::move(callback)] {
            // Kept alive while the callback runs, even when it lets go of its handle.
            if (const auto alive = weak.lock()) {
                callback();
            }
        });
        entry->timer->start();
        return Timer(entry);
    }
};

} // namespace tovrin::host
