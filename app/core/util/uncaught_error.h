#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace tovrin {

// Where errors go that nobody awaited: detached tasks, timer callbacks, stream listeners and slots.
// Start-up installs a handler that logs them; until then they are written to standard error.
using UncaughtErrorHandler = std::function<void(std::exception_ptr error, const QString& where)>;

void setUncaughtErrorHandler(UncaughtErrorHandler handler);
void reportUncaughtError(std::exception_ptr error, const QString& where) noexcept;

// The message of an exception, or a short description when it is not a std::exception.
QString describeException(std::exception_ptr error);

// Runs fn and reports anything it throws instead of letting it escape into the event loop.
template <typename Fn>
void runGuarded(const QString& where, Fn&& fn) noexcept {
    try {
        fn();
    } catch (...) {
        reportUncaughtError(std::current_exception(), where);
    }
}

} // namespace tovrin
