#include "core/util/detach.h"

#include "core/util/uncaught_error.h"

namespace tovrin {

namespace {

QCoro::Task<void> guard(QCoro::Task<void> task, QString where) {
    try {
        co_await std::move(task);
    } catch (...) {
        reportUncaughtError(std::current_exception(), where);
    }
}

} // namespace

void detach(QCoro::Task<void>&& task, const QString& where) {
    // The guard coroutine starts at once and keeps itself alive until the task is done.
    guard(std::move(task), where);
}

} // namespace tovrin
