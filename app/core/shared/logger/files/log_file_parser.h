#pragma once

#include "core/error/exceptions.h"
#include "core/shared/logger/log_entry.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>

namespace tovrin {

// How far a parse has come: bytes read of the file's size and entries made so far.
struct LogParseProgress {
    qint64 bytesRead = 0;
    qint64 totalBytes = 0;
    qint64 entries = 0;

    bool operator==(const LogParseProgress&) const = default;
};

// Shared between the caller and the worker: a parse checks it between blocks and stops when set.
class LogParseCancellation {
public:
    void cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_cancelled{false};
};

// What a caller may follow of a parse. The callbacks run on the event loop, after the parse posted them;
// a caller that may be gone by then guards its own state.
struct LogParseObserver {
    std::function<void(LogParseProgress)> onProgress;
    // The first entries of the file (up to LogFileParser::kFirstEntries), once, as soon as they are read.
    std::function<void(QList<LogEntry>)> onFirstEntries;
    std::shared_ptr<LogParseCancellation> cancellation;
};

// The file is gone, or refused before reading (too large). The message is for the user as it stands.
class LogFileRefusedException : public TovrinException {
public:
    using TovrinException::TovrinException;
};

// The caller cancelled the parse.
class LogParseCancelledException : public TovrinException {
public:
    using TovrinException::TovrinException;
};

// Reads a session log file back into entries.
class LogFileParser {
public:
    static constexpr int kFirstEntries = 200;

    virtual ~LogFileParser() = default;

    // One entry per non-blank line; empty for an empty file. Throws LogFileRefusedException for a file
    // that no longer exists or is too large, TovrinException when it cannot be read.
    virtual QCoro::Task<QList<LogEntry>> parseFile(QString path) = 0;

    // The same, reporting progress and the first entries, and stopping (LogParseCancelledException) once
    // cancelled. A parser that cannot report just parses.
    virtual QCoro::Task<QList<LogEntry>> parseFileObserved(QString path, LogParseObserver observer) {
        if (observer.cancellation && observer.cancellation->isCancelled()) {
            throw LogParseCancelledException(QStringLiteral("Log parsing cancelled"));
        }
        return parseFile(std::move(path));
    }
};

} // namespace tovrin
