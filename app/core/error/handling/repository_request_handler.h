#pragma once

#include "core/error/handling/exceptions.h"
#include "core/error/handling/failures.h"
#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

namespace tovrin {

// Wraps one repository action: its value comes back on the right; anything it throws is logged and
// becomes a failure on the left (see errorHandler). Nothing escapes to the caller.
template <typename T>
class RepositoryRequestHandler {
public:
    using Action = std::function<QCoro::Task<T>()>;

    QCoro::Task<FailureOr<T>> call(Failure fallback, Action action) {
        std::exception_ptr error;
        try {
            T value = co_await action();
            co_return Right(std::move(value));
        } catch (...) {
            error = std::current_exception();
        }
        // Awaiting is not allowed inside a catch block, so the failure is decided here.
        Failure failure = co_await errorHandler(error, std::move(fallback));
        AppLogger::e(describeException(error), nullptr, LogError(error));
        co_return Left(std::move(failure));
    }
};

// One action through a fresh handler with the usual fallback "Unexpected error occurred". The handler
// keeps the action (and so a lambda's captures) alive until it has finished.
template <typename T>
QCoro::Task<FailureOr<T>> handleRepositoryRequest(typename RepositoryRequestHandler<T>::Action action) {
    RepositoryRequestHandler<T> handler;
    auto task = handler.call(Failure(kUnexpectedErrorMessage), std::move(action));
    co_return co_await std::move(task);
}

} // namespace tovrin
