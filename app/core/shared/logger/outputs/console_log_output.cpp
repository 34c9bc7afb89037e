#include "core/shared/logger/outputs/console_log_output.h"

#include <QCoreApplication>

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace tovrin {

namespace {

// Standard error is one per process, so its pending lines are too.
struct PendingStderr {
    std::mutex mutex;
    QByteArray bytes;
    bool flushQueued = false;

    // Called with the mutex held, so that lines from two threads never interleave or swap.
    void writeOutLocked() noexcept {
        if (!bytes.isEmpty()) {
            std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
            bytes.clear();
        }
    }

    // At exit, what is still pending goes out.
    ~PendingStderr() {
        const std::lock_guard<std::mutex> lock(mutex);
        writeOutLocked();
    }
};

PendingStderr& pendingStderr() {
    static PendingStderr pending;
    return pending;
}

} // namespace

void StderrConsoleSink::write(LogLevel level, const QString& line, const std::optional<QString>& stackTrace) {
    QByteArray text = line.toUtf8() + '\n';
    if (stackTrace && !stackTrace->isEmpty()) {
        text += stackTrace->toUtf8() + '\n';
    }
    PendingStderr& pending = pendingStderr();
    QCoreApplication* application = QCoreApplication::instance();
    bool queueFlush = false;
    {
        const std::lock_guard<std::mutex> lock(pending.mutex);
        pending.bytes += text;
        // Warnings and errors may come right before a crash: they never wait.
        const bool urgent = logLevelPriority(level) >= logLevelPriority(LogLevel::warning);
        if (urgent || application == nullptr || pending.bytes.size() >= kMaxPendingBytes) {
            pending.writeOutLocked();
        } else if (!pending.flushQueued) {
            pending.flushQueued = true;
            queueFlush = true;
        }
    }
    if (queueFlush) {
        QMetaObject::invokeMethod(
            application, [] { StderrConsoleSink::flush(); }, Qt::QueuedConnection);
    }
}

void StderrConsoleSink::flush() noexcept {
    PendingStderr& pending = pendingStderr();
    const std::lock_guard<std::mutex> lock(pending.mutex);
    pending.flushQueued = false;
    pending.writeOutLocked();
}

bool consoleLoggingWanted(bool standardErrorIsTerminal, const QByteArray& variable) {
    const QByteArray value = variable.trimmed();
    if (value == "1") {
        return true;
    }
    if (value == "0") {
        return false;
    }
    return standardErrorIsTerminal;
}

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

ConsoleLogger& ConsoleLogger::instance() {
    static ConsoleLogger console;
    return console;
}

void ConsoleLogger::log(LogLevel level, const QString& line, const std::optional<QString>& stackTrace) {
    for (const auto& sink : m_sinks) {
        try {
            sink->write(level, line, stackTrace);
        } catch (...) {
            // The console is best effort: a broken sink never fails the caller.
        }
    }
}

void ConsoleLogOutput::write(const LogEntry& entry) {
    try {
        const LogLevel level = entry.level == LogLevel::none ? LogLevel::debug : entry.level;
        m_console->log(level, m_formatter.format(entry), entry.stackTrace);
    } catch (...) {
        // Logging never fails its caller.
    }
}

} // namespace tovrin
