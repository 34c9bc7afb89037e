#include "features/lan_discovery/data/network/connect_attempt.h"

#include "core/error/timeout_exception.h"

#include <QObject>

namespace tovrin {

std::function<void()> ConnectAttempt::succeed() const {
    return [outcome = m_outcome]() mutable {
        if (!outcome.isCompleted()) {
            outcome.complete();
        }
    };
}

std::function<void(std::exception_ptr)> ConnectAttempt::fail() const {
    return [outcome = m_outcome](std::exception_ptr error) mutable {
        if (!outcome.isCompleted()) {
            outcome.completeError(std::move(error));
        }
    };
}

void ConnectAttempt::unwatch() {
    for (const QMetaObject::Connection& connection : m_watched) {
        QObject::disconnect(connection);
    }
    m_watched.clear();
}

QCoro::Task<void> ConnectAttempt::wait(Scheduler& scheduler, std::optional<std::chrono::milliseconds> timeout,
                                       QString timeoutMessage, std::function<void()> abort) {
    Timer deadline;
    if (timeout) {
        deadline = scheduler.singleShot(*timeout, [report = fail(), timeoutMessage, limit = *timeout] {
            report(std::make_exception_ptr(TimeoutException(timeoutMessage, limit)));
        });
    }
    auto outcome = m_outcome.future();
    try {
        co_await std::move(outcome);
    } catch (...) {
        unwatch();
        abort();
        throw;
    }
    unwatch();
}

} // namespace tovrin
