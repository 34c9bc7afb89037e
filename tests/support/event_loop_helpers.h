#pragma once

#include <QEventLoop>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace tovrin::test {

// Runs the event loop until every call posted with postToEventLoop (stream events, completer
// wake-ups) and every other queued event has been handled. Does not wait for real timers.
void drainEventLoop();
// Waits for the work on Qt's global thread pool and drains the loop, until a pass starts no new work.
void drainWorkersAndEventLoop();

// Deletes the objects whose deleteLater() is pending, as the event loop would on its next turn.
void flushDeletes();

// Runs the event loop in real time until `condition` holds, looking every 20 ms; false when `limit`
// passed first. For tests that wait on another process or on real sockets while their own code must go on
// answering; behaviour of our own timers is tested in virtual time instead.
bool runEventLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// How long await() lets a task run, in real time, before it gives up on it. A safety net against a
// test that would otherwise hang until ctest kills it; behaviour is timed in virtual time.
inline constexpr std::chrono::milliseconds kAwaitDeadline{30000};

// What await() throws, after reporting it, when the task has not finished by the deadline.
class AwaitDeadlineExceeded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where await() reports a task that missed its deadline before it throws. The test binaries report it as
// a failure of the running test (TestEnvironment sets that); without a reporter, as in the benchmarks,
// the exception alone tells.
void setAwaitDeadlineReporter(std::function<void(const std::string& message)> reporter);

namespace detail {
// Shared by await() and the coroutine that runs the task, which may outlive the call when the call
// gives up: the coroutine then finds no loop to quit and touches nothing else of the call.
template <typename T>
struct AwaitState {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};

template <>
struct AwaitState<void> {
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};

template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop != nullptr) {
        state->loop->quit();
    }
}

// Runs the nested loop until the task quits it or the deadline has passed; whether the deadline passed.
bool runUntilQuitOrDeadline(QEventLoop& loop, std::chrono::milliseconds deadline);

// Keeps a coroutine that did not finish, so its frame is neither freed under it nor reported as a
// leak; reports the missed deadline and throws AwaitDeadlineExceeded.
[[noreturn]] void abandon(QCoro::Task<void> runner, std::chrono::milliseconds deadline, bool deadlinePassed);
} // namespace detail

// Runs task to completion on a nested event loop and returns its result, rethrowing its error. A task
// still running after `deadline` of real time fails the test (see AwaitDeadlineExceeded).
template <typename T>
T await(QCoro::Task<T>&& task, std::chrono::milliseconds deadline = kAwaitDeadline) {
    auto state = std::make_shared<detail::AwaitState<T>>();
    QCoro::Task<void> runner = detail::capture(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        const bool deadlinePassed = detail::runUntilQuitOrDeadline(loop, deadline);
        state->loop = nullptr;
        if (!state->done) {
            detail::abandon(std::move(runner), deadline, deadlinePassed);
        }
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    if constexpr (std::is_void_v<T>) {
        return;
    } else {
        return std::move(*state->value);
    }
}

} // namespace tovrin::test
