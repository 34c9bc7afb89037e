#pragma once

#include "core/util/completer.h"

#include <functional>
#include <memory>

namespace tovrin {

// Runs asynchronous actions strictly one after another, in call order. Each caller gets its own
// action's result or failure; a failing action neither stops nor delays the ones after it.
// The queue may be destroyed while actions are pending: they still run in order.
class SerialQueue {
public:
    SerialQueue() { m_tail.complete(); }

    template <typename R>
    QCoro::Task<R> run(std::function<QCoro::Task<R>()> action) {
        Completer<void> previous = m_tail;
        Completer<void> done;
        m_tail = done;
        return chain<R>(std::move(previous), std::move(done), std::move(action));
    }

private:
    template <typename R>
    static QCoro::Task<R> chain(Completer<void> previous, Completer<void> done,
                                std::function<QCoro::Task<R>()> action) {
        co_await previous.future();
        try {
            if constexpr (std::is_void_v<R>) {
                co_await action();
                done.complete();
                co_return;
            } else {
                R result = co_await action();
                done.complete();
                co_return result;
            }
        } catch (...) {
            if (!done.isCompleted()) {
                done.complete();
            }
            throw;
        }
    }

    Completer<void> m_tail;
};

} // namespace tovrin
