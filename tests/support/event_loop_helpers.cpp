#include "support/event_loop_helpers.h"

#include "core/util/event_loop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tovrin::test {

namespace {
std::function<void(const std::string&)>& awaitDeadlineReporter() {
    static std::function<void(const std::string&)> reporter;
    return reporter;
}
} // namespace

void setAwaitDeadlineReporter(std::function<void(const std::string& message)> reporter) {
    awaitDeadlineReporter() = std::move(reporter);
}

void drainEventLoop() {
    // Each pass may post more work; stop when a pass leaves nothing of ours behind.
    for (int pass = 0; pass < 1000; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (pendingPostedCalls() == 0 && pass > 0) {
            return;
        }
    }
}

void drainWorkersAndEventLoop() {
    for (int pass = 0; pass < 100; ++pass) {
        QThreadPool::globalInstance()->waitForDone();
        drainEventLoop();
        if (QThreadPool::globalInstance()->activeThreadCount() == 0) {
            return;
        }
    }
}

bool runEventLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    while (!condition()) {
        if (std::chrono::milliseconds(elapsed.elapsed()) > limit) {
            return false;
        }
        QTimer::singleShot(std::chrono::milliseconds(20), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace detail {

bool runUntilQuitOrDeadline(QEventLoop& loop, std::chrono::milliseconds deadline) {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(deadline);
    loop.exec();
    return !guard.isActive();
}

void abandon(QCoro::Task<void> runner, std::chrono::milliseconds deadline, bool deadlinePassed) {
    // Never freed: what is reachable from here at exit is not a leak, and a task that ends later
    // finishes into its own state. Tasks that have ended since are dropped as the list grows.
    static auto* const abandoned = new std::vector<QCoro::Task<void>>();
    std::erase_if(*abandoned, [](const QCoro::Task<void>& kept) { return kept.isReady(); });
    abandoned->push_back(std::move(runner));

    const qint64 ms = deadline.count();
    const std::string within = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    // The application quitting every event loop ends this one early too.
    const std::string message = deadlinePassed ? "test::await: the task did not finish within " + within
                                               : "test::await: the event loop was quit before the task finished";
    if (awaitDeadlineReporter()) {
        awaitDeadlineReporter()(message);
    }
    throw AwaitDeadlineExceeded(message);
}

} // namespace detail

} // namespace tovrin::test
