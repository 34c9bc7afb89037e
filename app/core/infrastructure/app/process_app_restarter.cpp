/*
 * Splits a restart in two: a request that records what to start and ends the event loop, and a
 * later call that really starts it. The record is shared by the whole process and guarded by a
 * mutex, so the static methods can finish the job without the object that asked for it.
 */
#include "core/infrastructure/app/process_app_restarter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <mutex>
#include <optional>

namespace tovrin {

namespace {

struct PendingStart {
    QString program;
    QStringList arguments;
};

std::mutex& pendingMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<PendingStart>& pendingStart() {
    static std::optional<PendingStart> pending;
    return pending;
}

} // namespace

ProcessAppRestarter::ProcessAppRestarter(QString program, QStringList arguments, std::function<void()> quit)
    : m_program(std::move(program)), m_arguments(std::move(arguments)), m_quit(std::move(quit)) {
    if (!m_quit) {
        // Queued, the exit runs from the event loop after restart() has returned to its caller.
        m_quit = [] {
            if (QCoreApplication* app = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
            }
        };
    }
}

std::shared_ptr<ProcessAppRestarter> ProcessAppRestarter::forThisProcess() {
    // The first argument is the program's own name, which a started process gets anyway.
    return std::make_shared<ProcessAppRestarter>(QCoreApplication::applicationFilePath(),
                                                 QCoreApplication::arguments().mid(1));
}

bool ProcessAppRestarter::restart(QString* error) {
    const QFileInfo program(m_program);
    if (m_program.isEmpty() || !program.isFile() || !program.isExecutable()) {
        if (error != nullptr) {
            *error = QStringLiteral("Tovrin cannot start itself again: %1 is not a program it can run")
                         .arg(m_program.isEmpty() ? QStringLiteral("(unknown)") : m_program);
        }
        return false;
    }
    {
        // The lock covers only the store and is released before m_quit runs, so a quit callback
        // may call isPending() without deadlock.
        const std::lock_guard lock(pendingMutex());
        pendingStart() = PendingStart{m_program, m_arguments};
    }
    m_quit();
    return true;
}

bool ProcessAppRestarter::isPending() {
    const std::lock_guard lock(pendingMutex());
    return pendingStart().has_value();
}

bool ProcessAppRestarter::startPending(QString* error) {
    std::optional<PendingStart> pending;
    {
        const std::lock_guard lock(pendingMutex());
        // Swapping takes the request out, so it is tried once: a second call finds nothing and
        // returns true, even after a failed start.
        std::swap(pending, pendingStart());
    }
    if (!pending) {
        return true;
    }
    if (!QProcess::startDetached(pending->program, pending->arguments)) {
        if (error != nullptr) {
            *error = QStringLiteral("Could not start %1 again").arg(pending->program);
        }
        return false;
    }
    return true;
}

} // namespace tovrin
