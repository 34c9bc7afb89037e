#pragma once

#include "core/error/exceptions.h"
#include "core/util/event_loop.h"

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace tovrin {

// A value that arrives once. Any number of coroutines may await future(); each gets a copy of the
// value or the error. Waiters resume on a later turn of the event loop, never inside complete(), in
// the order they started waiting; a future asked for after completion is ready at once.
// Copies of a Completer share one state.
template <typename T>
class Completer {
    struct Empty {};
    using Stored = std::conditional_t<std::is_void_v<T>, Empty, T>;

    struct State {
        std::optional<Stored> value;
        std::exception_ptr error;
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
    };

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };

public:
    Completer() : m_state(std::make_shared<State>()) {}

    bool isCompleted() const { return m_state->done; }

    template <typename U = T>
    requires(!std::is_void_v<U>) void complete(U value) {
        finish([&] { m_state->value.emplace(std::move(value)); });
    }

    template <typename U = T>
    requires std::is_void_v<U>
    void complete() {
        finish([&] { m_state->value.emplace(); });
    }

    void completeError(std::exception_ptr error) {
        finish([&] { m_state->error = std::move(error); });
    }

    QCoro::Task<T> future() const { return waitFor(m_state); }

private:
    static QCoro::Task<T> waitFor(std::shared_ptr<State> state) {
        // A named awaiter: GCC 12 destroys a braced temporary inside co_await twice.
        Awaiter awaiter{state};
        co_await awaiter;
        if (state->error) {
            std::rethrow_exception(state->error);
        }
        if constexpr (!std::is_void_v<T>) {
            // A copy each: the task's promise moves what it is given.
            T copy = *state->value;
            co_return copy;
        }
    }

    template <typename Fill>
    void finish(Fill&& fill) {
        if (m_state->done) {
            throw StateError(QStringLiteral("Future already completed"));
        }
        fill();
        m_state->done = true;
        if (m_state->waiters.empty()) {
            return;
        }
        auto waiters = std::move(m_state->waiters);
        m_state->waiters.clear();
        postToEventLoop(
            [state = m_state, waiters = std::move(waiters)]() {
                for (const auto handle : waiters) {
                    handle.resume();
                }
            },
            QStringLiteral("completer"));
    }

    std::shared_ptr<State> m_state;
};

} // namespace tovrin
