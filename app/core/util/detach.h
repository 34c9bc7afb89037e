#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// Lets a task run on without anyone awaiting it. An error that escapes the task is reported as an
// uncaught error instead of vanishing with the task.
void detach(QCoro::Task<void>&& task, const QString& where = QStringLiteral("detached task"));

// How many detached tasks have not finished yet (read on the main thread, at quit: work still under way
// is let finish before the services it runs over go).
int detachedTasksInFlight();

template <typename T>
void detach(QCoro::Task<T>&& task, const QString& where = QStringLiteral("detached task")) {
    detach([](QCoro::Task<T> inner) -> QCoro::Task<void> { co_await std::move(inner); }(std::move(task)), where);
}

} // namespace tovrin
