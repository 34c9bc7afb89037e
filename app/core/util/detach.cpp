#include "core/util/detach.h"

#include "core/util/uncaught_error.h"

#include <atomic>

namespace tovrin {

namespace {

std::atomic<int>& inFlightCount() {
    static std::atomic<int> count{0};
    return count;
}

QCoro::Task<void> guard(QCoro::Task<void> task, QString where) {
    ++inFlightCount();
    try {
        co_await std::move(task);
    } catch (...) {
        reportUncaughtError(std::current_exception(), where);
    }
    --inFlightCount();
}

} // namespace

int detachedTasksInFlight() {
    return inFlightCount().load();
}

void detach(QCoro::Task<void>&& task, const QString& where) {
    // The guard coroutine starts at once and keeps itself alive until the task is done.
    guard(std::move(task), where);
}

} // namespace tovrin
