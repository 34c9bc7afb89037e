#pragma once

#include <QEventLoop>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace tovrin::test {

// Runs the event loop until every call posted with postToEventLoop (stream events, completer
// wake-ups) and every other queued event has been handled. Does not wait for real timers.
void drainEventLoop();

// Deletes the objects whose deleteLater() is pending, as the event loop would on its next turn.
void flushDeletes();

namespace detail {
template <typename T>
struct AwaitResult {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, AwaitResult<T>& result, QEventLoop& loop) {
    try {
        result.value.emplace(co_await std::move(task));
    } catch (...) {
        result.error = std::current_exception();
    }
    result.done = true;
    loop.quit();
}

inline QCoro::Task<void> captureVoid(QCoro::Task<void> task, std::exception_ptr& error, bool& done, QEventLoop& loop) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

// Runs task to completion on a nested event loop and returns its result, rethrowing its error.
template <typename T>
T await(QCoro::Task<T>&& task) {
    QEventLoop loop;
    detail::AwaitResult<T> result;
    auto runner = detail::capture(std::move(task), result, loop);
    if (!result.done) {
        loop.exec();
    }
    if (result.error) {
        std::rethrow_exception(result.error);
    }
    return std::move(*result.value);
}

inline void await(QCoro::Task<void>&& task) {
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::captureVoid(std::move(task), error, done, loop);
    if (!done) {
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace tovrin::test
