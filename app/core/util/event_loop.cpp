/*
 * Hands calls to the application object's thread through Qt's queued invocation and keeps an
 * atomic count of those not yet started.
 */
#include "core/util/event_loop.h"

#include "core/error/exceptions.h"
#include "core/util/uncaught_error.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>

namespace tovrin {

namespace {
std::atomic<int> g_pending{0};
}

void postToEventLoop(std::function<void()> fn, const QString& where) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        throw StateError(QStringLiteral("No event loop to post to"));
    }
    ++g_pending;
    QMetaObject::invokeMethod(
        app,
        [fn = std::move(fn), where]() {
            // Lowered before fn runs, so a call already running no longer counts as pending.
            --g_pending;
            runGuarded(where, fn);
        },
        Qt::QueuedConnection);
}

int pendingPostedCalls() {
    return g_pending.load();
}

} // namespace tovrin
