#pragma once

#include "core/util/completer.h"
#include "core/util/scheduler.h"

#include <QMetaObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace tovrin {

// One connect that ends at its first outcome: the platform's success or error, or the time limit. The
// slots watching the platform object report through succeed() and fail(); whatever comes after the
// first outcome is ignored.
class ConnectAttempt {
public:
    // Handlers to capture in slots (copies share the attempt).
    std::function<void()> succeed() const;
    std::function<void(std::exception_ptr)> fail() const;
    // A slot connection that is dropped when the attempt ends, so later signals go to the caller alone.
    void watch(QMetaObject::Connection connection) { m_watched.push_back(std::move(connection)); }

    // Waits for the outcome, with the time limit on the scheduler when one is given: TimeoutException
    // with timeoutMessage. On a failure runs abort before the error reaches the caller.
    QCoro::Task<void> wait(Scheduler& scheduler, std::optional<std::chrono::milliseconds> timeout,
                           QString timeoutMessage, std::function<void()> abort);

private:
    void unwatch();

    Completer<void> m_outcome;
    std::vector<QMetaObject::Connection> m_watched;
};

} // namespace tovrin
