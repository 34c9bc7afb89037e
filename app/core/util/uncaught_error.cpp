/*
 * Passes errors that nobody caught to one process-wide handler, or writes them to standard error
 * while none is set. The handler and its mutex are function-local statics, built at first use, so
 * a report made during static initialisation finds them ready.
 */
#include "core/util/uncaught_error.h"

#include "core/error/exceptions.h"

#include <cstdio>
#include <mutex>

namespace tovrin {

namespace {

std::mutex& handlerMutex() {
    static std::mutex mutex;
    return mutex;
}

UncaughtErrorHandler& handlerSlot() {
    static UncaughtErrorHandler handler;
    return handler;
}

} // namespace

void setUncaughtErrorHandler(UncaughtErrorHandler handler) {
    std::lock_guard lock(handlerMutex());
    handlerSlot() = std::move(handler);
}

QString describeException(std::exception_ptr error) {
    if (!error) {
        return QStringLiteral("no error");
    }
    try {
        // Rethrowing is the way to learn the type behind an exception_ptr.
        std::rethrow_exception(error);
    } catch (const TovrinException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void reportUncaughtError(std::exception_ptr error, const QString& where) noexcept {
    try {
        // Copied under the lock and called outside it, so a handler may itself report an error or
        // set another handler without deadlocking.
        UncaughtErrorHandler handler;
        {
            std::lock_guard lock(handlerMutex());
            handler = handlerSlot();
        }
        if (handler) {
            handler(error, where);
            return;
        }
        // Last resort before the logger exists.
        const QByteArray line =
            QStringLiteral("Uncaught error in %1: %2\n").arg(where, describeException(error)).toUtf8();
        std::fputs(line.constData(), stderr);
    } catch (...) {
        // Nothing may leave a noexcept function, and a fixed text needs no allocation that could
        // fail again.
        std::fputs("Uncaught error while reporting an uncaught error\n", stderr);
    }
}

} // namespace tovrin
