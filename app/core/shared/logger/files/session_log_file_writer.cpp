/*
 * Takes log entries synchronously and writes them to a sink, while opening, flushing, rotating,
 * recovering and closing run one at a time in pump. Operations set a pending flag and either start
 * pump or wait for the running one. A line goes straight to the sink, or into m_buffer when the
 * sink is missing, the writer is busy or older lines still wait. Written lines stay in m_inFlight
 * until a flush confirms them, so a failing device leads to repeated lines in the next file.
 * Coroutine bodies hold a weak reference to m_alive and must check it after each suspension.
 */
#include "core/shared/logger/files/session_log_file_writer.h"

#include "core/error/exceptions.h"
#include "core/shared/logger/log_level.h"
#include "core/util/detach.h"
#include "core/util/uncaught_error.h"

#include <algorithm>
#include <utility>

namespace tovrin {

namespace {

const QString kNoSink = QStringLiteral("no-sink");
const QString kFlushing = QStringLiteral("flushing");
const QString kWriteFailed = QStringLiteral("write-failed");
const QString kFlushFailed = QStringLiteral("flush-failed");
const QString kOpenFailed = QStringLiteral("open-failed");

// Keeps a notice on one line whatever the error text holds.
QString describeCurrentError() {
    // Works only inside a catch block, where there is a current exception to describe.
    QString text = describeException(std::current_exception());
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

void closeQuietly(const std::shared_ptr<LogSink>& sink) noexcept {
    if (!sink) {
        return;
    }
    try {
        sink->close();
    } catch (...) {
        // The device is given up either way.
    }
}

} // namespace

SessionLogFileWriter::SessionLogFileWriter(QString folder, std::shared_ptr<LogFileContextResolver> resolver,
                                           std::shared_ptr<Scheduler> scheduler, std::shared_ptr<const WallClock> clock,
                                           std::shared_ptr<LogSinkFactory> sinks, qint64 maxFileSize)
    : m_folder(std::move(folder)), m_resolver(std::move(resolver)), m_scheduler(std::move(scheduler)),
      m_clock(std::move(clock)), m_sinks(std::move(sinks)), m_maxFileSize(maxFileSize) {}

SessionLogFileWriter::~SessionLogFileWriter() {
    // Expires the weak references held by suspended bodies, which then return without touching
    // members.
    m_alive.reset();
    m_timer.cancel();
    // Best effort without the event loop: what is buffered goes into the open file.
    if (!m_closed && m_sink && !m_flushing) {
        try {
            for (const Line& line : std::as_const(m_buffer)) {
                m_sink->write(line.text + '\n');
            }
            if (m_dropped > 0) {
                m_sink->write(droppedNotice() + '\n');
            }
        } catch (...) {
            // Nothing is left to report to.
        }
    }
    for (const Retiring& retiring : m_retiring) {
        closeQuietly(retiring.sink);
    }
    // During a flush the sink is neither written nor closed here; the suspended flushBody holds
    // its own reference to it.
    if (!m_flushing) {
        closeQuietly(m_sink);
    }
    // Callers still waiting in runOrWait would otherwise never resume, as pump no longer gets to
    // complete them.
    if (m_idle) {
        m_idle->complete();
    }
}

// ---- public operations -------------------------------------------------------------------------

QCoro::Task<void> SessionLogFileWriter::open() {
    if (m_closed) {
        co_return;
    }
    m_openPending = true;
    co_await runOrWait();
}

QCoro::Task<void> SessionLogFileWriter::flush() {
    if (m_closed) {
        co_return;
    }
    m_flushPending = true;
    co_await runOrWait();
}

QCoro::Task<void> SessionLogFileWriter::close() {
    // A second close returns at once, even while the first is still running.
    if (m_closed) {
        co_return;
    }
    // Final from here on: later writes and opens do nothing while the close runs.
    m_closed = true;
    m_timer.cancel();
    m_closePending = true;
    co_await runOrWait();
}

QCoro::Task<void> SessionLogFileWriter::reopen() {
    if (m_closed) {
        co_return;
    }
    m_reopenPending = true;
    co_await runOrWait();
}

void SessionLogFileWriter::write(const LogEntry& entry) noexcept {
    try {
        if (m_closed) {
            return;
        }
        Line line{m_formatter.formatUtf8(entry), true};
        // A non-empty buffer also sends the line there, or it would overtake older ones. With a
        // sink at hand and no operation running, the whole buffer then goes out in order.
        if (!m_sink || m_busy || !m_buffer.isEmpty()) {
            bufferEntry(std::move(line));
            if (m_sink && !m_busy) {
                drain(true);
            }
            return;
        }
        try {
            writeToSink(line);
        } catch (...) {
            // Handed over separately because writeToSink records a line in m_inFlight only after
            // the sink took it.
            QList<Line> notWritten{std::move(line)};
            sinkFailed(kWriteFailed, describeCurrentError(), std::move(notWritten));
            return;
        }
        checkFlushAndRotation(logLevelPriority(entry.level) >= 3);
    } catch (...) {
        // Logging never fails its caller.
    }
}

// ---- serialisation of the operations -------------------------------------------------------------

QCoro::Task<void> SessionLogFileWriter::runOrWait() {
    if (!m_busy) {
        co_await pump();
        co_return;
    }
    // Another operation holds the file; ours is queued behind it and done when the writer is idle.
    if (!m_idle) {
        m_idle.emplace();
    }
    // The copy stays usable after pump has reset m_idle.
    const Completer<void> idle = *m_idle;
    co_await idle.future();
}

void SessionLogFileWriter::kick() {
    if (m_busy) {
        return;
    }
    // QCoro tasks start at once, so pump runs here up to its first suspension: the flush may
    // already be over, or the sink replaced, when kick returns. Callers must look at m_sink again
    // afterwards.
    detach(pump(), QStringLiteral("log file writer"));
}

QCoro::Task<void> SessionLogFileWriter::pump() {
    const std::weak_ptr<int> alive = m_alive;
    m_busy = true;
    // One body per pass, the first pending flag in this order winning. Each flag is cleared before
    // its body runs, so a request made meanwhile gets another pass, while several requests made
    // before it share one. When a flush fails and queues a recovery, the next pass attaches a new
    // file.
    while (true) {
        if (m_closePending) {
            m_closePending = false;
            co_await closeBody();
        } else if (m_reopenPending) {
            m_reopenPending = false;
            co_await reopenBody();
        } else if (m_openPending) {
            m_openPending = false;
            openBody();
        } else if (m_rotatePending) {
            m_rotatePending = false;
            co_await rotateBody();
        } else if (m_recoverPending) {
            m_recoverPending = false;
            recoverBody();
        } else if (m_flushPending) {
            m_flushPending = false;
            co_await flushBody();
        } else {
            break;
        }
        // The writer may have been destroyed while the body was suspended; not even m_busy may be
        // touched then.
        if (alive.expired()) {
            co_return;
        }
    }
    // Both are cleared before completing, so a resumed caller can start a new round with its own
    // completer. Nothing after complete() uses a member.
    m_busy = false;
    if (m_idle) {
        Completer<void> idle = *m_idle;
        m_idle.reset();
        idle.complete();
    }
}

// ---- operation bodies ----------------------------------------------------------------------------

void SessionLogFileWriter::openBody() {
    if (m_sink || m_closed) {
        return;
    }
    // Set even if the attach below fails; without it neither onTick nor recoverBody would try
    // again.
    m_started = true;
    // The timer runs even when the file cannot be opened: each tick tries again.
    if (!m_timer.isActive()) {
        m_timer = m_scheduler->periodic(kFlushInterval, [this]() { onTick(); });
    }
    if (tryAttach(true)) {
        drain(true);
    }
}

void SessionLogFileWriter::recoverBody() {
    if (m_sink || m_closed || !m_started) {
        return;
    }
    // Always a new name, so the file on the failed device is not appended to.
    if (tryAttach(false)) {
        drain(true);
    }
}

QCoro::Task<void> SessionLogFileWriter::flushBody() {
    if (!m_sink) {
        co_return;
    }
    const std::weak_ptr<int> alive = m_alive;
    // A rotation can move m_sink away during the flush, so the local reference keeps the sink
    // alive and lets the code below see whether it is still the current one.
    const std::shared_ptr<LogSink> sink = m_sink;
    m_unflushed = 0;
    // Nothing is written to the sink while it flushes, so these are exactly the lines this flush covers.
    QList<Line> covered = std::exchange(m_inFlight, {});
    const DateTime started = m_clock->now();
    m_flushing = true;
    std::optional<QString> error;
    try {
        co_await sink->flush();
    } catch (...) {
        error = describeCurrentError();
    }
    if (alive.expired()) {
        co_return;
    }
    m_flushing = false;
    try {
        const qint64 elapsedMs = m_clock->now().difference(started).count() / 1000;
        // The clock difference is in microseconds: 2,500,000 gives 2500 ms and a notice. The
        // notice is no entry and does not count towards the buffer limit.
        if (elapsedMs >= 2000) {
            m_buffer.append(Line{QStringLiteral("[log-writer] slow flush (%1 ms)").arg(elapsedMs).toUtf8(), false});
        }
        if (error) {
            // Differs when a rotation retired the sink meanwhile; finishRetiring then closes it,
            // and only the covered lines are handled here.
            if (m_sink == sink) {
                m_sink.reset();
                closeQuietly(sink);
            }
            const qsizetype repeated = covered.size();
            requeueFront(std::move(covered));
            recordFailure(kFlushFailed, *error, repeated);
        } else {
            // Only a successful flush here ends a run of failures. A file that merely opens does
            // not, so a device that opens but cannot write keeps its growing retry interval.
            m_consecutiveFailures = 0;
            m_ticksBeforeRetry = 0;
            if (m_sink == sink && m_currentPath && !m_sinks->exists(*m_currentPath)) {
                // The file was deleted under us: what went into it since the last flush goes to the new one.
                requeueFront(std::move(covered));
                co_await reopenBody();
                if (alive.expired()) {
                    co_return;
                }
            }
        }
    } catch (...) {
        // A flush never fails; the buffer is drained below whatever happened.
    }
    drain(true);
}

QCoro::Task<void> SessionLogFileWriter::rotateBody() {
    const std::weak_ptr<int> alive = m_alive;
    // The old file is flushed and closed first, so lines it failed to take are back at the front
    // of the buffer before the next file opens.
    co_await finishRetiring();
    if (alive.expired() || m_closed || m_sink) {
        co_return;
    }
    if (tryAttach(false)) {
        drain(true);
    }
}

QCoro::Task<void> SessionLogFileWriter::reopenBody() {
    if (m_closed) {
        co_return;
    }
    const std::weak_ptr<int> alive = m_alive;
    // Cancelled so that openBody sees an inactive timer and starts a fresh one.
    m_timer.cancel();
    if (m_sink) {
        retire();
    }
    m_currentPath.reset();
    co_await finishRetiring();
    if (alive.expired() || m_closed) {
        co_return;
    }
    openBody();
}

QCoro::Task<void> SessionLogFileWriter::closeBody() {
    const std::weak_ptr<int> alive = m_alive;
    m_timer.cancel();
    // Buffered lines go to the file before it closes. When the device fails meanwhile, a new file is
    // tried twice; what still cannot be written after that is given up.
    int attempts = 0;
    // Each pass settles retired sinks, then writes what is pending and retires the current sink,
    // whose flush happens in the next pass. If that flush fails, its lines are pending again and a
    // new file is tried. A writer that was never opened creates no file just to close.
    while (true) {
        co_await finishRetiring();
        if (alive.expired()) {
            co_return;
        }
        const bool pending = !m_buffer.isEmpty() || m_dropped > 0 || m_failure.has_value();
        if (m_sink) {
            if (pending) {
                // False, because a flush or rotation request would be pointless: the sink is
                // retired right below.
                drain(false);
            }
            if (m_sink) {
                retire();
            }
            continue;
        }
        if (!pending || attempts >= 2 || !m_started) {
            break;
        }
        ++attempts;
        tryAttach(false);
    }
    m_buffer.clear();
    m_bufferedEntries = 0;
    m_dropped = 0;
    m_detachMark.reset();
    m_failure.reset();
    // Operations queued before the close are dropped, yet their callers still resume when pump
    // goes idle.
    m_openPending = m_flushPending = m_rotatePending = m_reopenPending = m_recoverPending = false;
}

QCoro::Task<void> SessionLogFileWriter::finishRetiring() {
    const std::weak_ptr<int> alive = m_alive;
    QList<Line> unconfirmed;
    qsizetype repeated = 0;
    std::optional<QString> firstError;
    int failures = 0;
    while (!m_retiring.empty()) {
        // Moved out before the wait, since a rotation may add to m_retiring while this coroutine
        // is suspended.
        Retiring retiring = std::move(m_retiring.front());
        m_retiring.erase(m_retiring.begin());
        std::optional<QString> error;
        try {
            co_await retiring.sink->flush();
        } catch (...) {
            error = describeCurrentError();
        }
        if (alive.expired()) {
            co_return;
        }
        closeQuietly(retiring.sink);
        if (error) {
            repeated += retiring.inFlight.size();
            unconfirmed.append(std::move(retiring.inFlight));
            if (!firstError) {
                firstError = error;
            }
            ++failures;
        }
    }
    if (firstError) {
        // Requeued as one block, oldest file first, to keep the lines in order.
        requeueFront(std::move(unconfirmed));
        for (int i = 0; i < failures; ++i) {
            // The line total is passed once: two failed files with 3 and 4 lines give 2 failures
            // and 7 repeated lines, not 14.
            recordFailure(kFlushFailed, *firstError, i == 0 ? repeated : 0);
        }
    }
}

// ---- the sink and the buffer -----------------------------------------------------------------------

bool SessionLogFileWriter::tryAttach(bool appendToExisting) {
    try {
        m_sinks->ensureDirectory(m_folder);
        const LogFileContext context = m_resolver->resolve();
        const DateTime now = m_clock->now();
        QString path = logFilePath(m_folder, m_names.build(context, now));
        qint64 size = 0;
        if (appendToExisting) {
            // Bytes already in the file count towards the rotation limit.
            size = m_sinks->fileSize(path).value_or(0);
        } else {
            // A second file within the same second gets its own name instead of joining an older one.
            for (int sequence = 2; (m_currentPath && path == *m_currentPath) || m_sinks->exists(path); ++sequence) {
                if (sequence > 10'000) {
                    throw TovrinException(QStringLiteral("No free log file name in %1").arg(m_folder));
                }
                path = logFilePath(m_folder, m_names.build(context, now, sequence));
            }
        }
        std::unique_ptr<LogSink> opened = m_sinks->openAppend(path);
        if (!opened) {
            throw TovrinException(QStringLiteral("No log sink for %1").arg(path));
        }
        // Members change only after everything that can refuse the file has succeeded.
        m_sink = std::move(opened);
        m_currentPath = path;
        m_byteCount = size;
        m_unflushed = 0;
        m_inFlight.clear();
        return true;
    } catch (...) {
        recordFailure(kOpenFailed, describeCurrentError(), 0);
        return false;
    }
}

void SessionLogFileWriter::retire() {
    // The unconfirmed lines travel with their sink, so a failed last flush can put them back.
    m_retiring.push_back(Retiring{std::exchange(m_sink, nullptr), std::exchange(m_inFlight, {})});
    m_unflushed = 0;
}

void SessionLogFileWriter::writeToSink(const Line& line) {
    QByteArray bytes = line.text;
    bytes.append('\n');
    // Written before anything is counted: if this throws, the line is in neither m_byteCount nor
    // m_inFlight and the caller still has to keep it. Needs a sink.
    m_sink->write(bytes);
    m_byteCount += bytes.size();
    ++m_unflushed;
    m_inFlight.append(line);
}

void SessionLogFileWriter::bufferEntry(Line line) {
    markDetached(m_sink ? kFlushing : kNoSink);
    // When full, the new entry is dropped and the older ones stay.
    if (m_bufferedEntries < kMaxBufferedLines) {
        m_buffer.append(std::move(line));
        ++m_bufferedEntries;
    } else {
        ++m_dropped;
    }
}

void SessionLogFileWriter::requeueFront(QList<Line> lines) {
    if (lines.isEmpty()) {
        return;
    }
    lines.append(std::move(m_buffer));
    m_buffer = std::move(lines);
    // Recounted because notices are mixed in. Requeued lines are not cut to the limit, so the
    // count may exceed it; new entries are then dropped until a drain empties the buffer.
    m_bufferedEntries =
        static_cast<int>(std::count_if(m_buffer.cbegin(), m_buffer.cend(), [](const Line& l) { return l.entry; }));
}

void SessionLogFileWriter::sinkFailed(const QString& reason, const QString& error, QList<Line> notWritten) {
    // Detached before anything else, so the lines requeued below wait for another file.
    closeQuietly(std::exchange(m_sink, nullptr));
    // The device may have lost what it took since its last flush: those lines are written again.
    QList<Line> lines = std::exchange(m_inFlight, {});
    const qsizetype repeated = lines.size();
    lines.append(std::move(notWritten));
    m_unflushed = 0;
    requeueFront(std::move(lines));
    recordFailure(reason, error, repeated);
}

void SessionLogFileWriter::recordFailure(const QString& reason, const QString& error, qsizetype repeated) {
    markDetached(reason);
    // The first reason and error are kept; later failures only raise the counts until drain writes
    // the notice.
    if (!m_failure) {
        m_failure = Failure{reason, error, 0, 0};
    }
    ++m_failure->count;
    m_failure->repeated += repeated;
    ++m_consecutiveFailures;
    if (m_closed) {
        return;
    }
    // One new file at once; a device that keeps failing is tried again at ever longer intervals of ticks.
    if (m_consecutiveFailures == 1) {
        m_recoverPending = true;
        kick();
    } else {
        // The second failure in a row gives 0 ticks to skip, the third 1, the fourth 3, and from
        // the seventh on 31. The tick after the skipped ones tries.
        m_ticksBeforeRetry = (1 << std::min(m_consecutiveFailures - 2, 5)) - 1;
    }
}

void SessionLogFileWriter::markDetached(const QString& reason) {
    // The first mark stays until a drain clears it, so the reported time covers the whole outage.
    if (!m_detachMark) {
        m_detachMark = DetachMark{m_clock->now(), reason};
    }
}

QByteArray SessionLogFileWriter::droppedNotice() const {
    const qint64 detachedMs = m_detachMark ? m_clock->now().difference(m_detachMark->time).count() / 1000 : qint64(-1);
    return QStringLiteral("[log-writer] %1 record(s) dropped while the log sink was detached (reason: %2, "
                          "detachedMs: %3, buffered: %4, limit: %5)")
        .arg(m_dropped)
        .arg(m_detachMark ? m_detachMark->reason : QStringLiteral("unknown"))
        .arg(detachedMs)
        .arg(m_bufferedEntries)
        .arg(kMaxBufferedLines)
        .toUtf8();
}

void SessionLogFileWriter::drain(bool thenCheck) {
    if (!m_sink) {
        return;
    }
    if (m_buffer.isEmpty() && m_dropped == 0 && !m_failure) {
        m_detachMark.reset();
        return;
    }
    // Noted before the lines go out: the notice tells what the buffer held.
    const QByteArray dropped = m_dropped > 0 ? droppedNotice() : QByteArray();
    if (m_failure) {
        const Failure& f = *m_failure;
        const QString notice = QStringLiteral("[log-writer] log sink failed (reason: %1, error: %2, failures: %3, "
                                              "repeated: %4); writing continues in this file")
                                   .arg(f.reason, f.error)
                                   .arg(f.count)
                                   .arg(f.repeated);
        // Put in front, so the notice precedes the repeated lines it announces.
        m_buffer.prepend(Line{notice.toUtf8(), false});
        m_failure.reset();
    }
    qsizetype written = 0;
    try {
        for (; written < m_buffer.size(); ++written) {
            writeToSink(m_buffer.at(written));
        }
        if (!dropped.isEmpty()) {
            writeToSink(Line{dropped, false});
        }
    } catch (...) {
        const QString error = describeCurrentError();
        // If the third of five lines fails, two are already in m_inFlight and three are left here;
        // sinkFailed joins them in order. m_dropped is kept, so the next drain reports it.
        QList<Line> rest = m_buffer.mid(written);
        // Emptied before sinkFailed, which puts lines in front of the buffer's content and would
        // otherwise double the rest.
        m_buffer.clear();
        m_bufferedEntries = 0;
        sinkFailed(kWriteFailed, error, std::move(rest));
        return;
    }
    m_buffer.clear();
    m_bufferedEntries = 0;
    m_dropped = 0;
    m_detachMark.reset();
    if (thenCheck) {
        checkFlushAndRotation(true);
    }
}

void SessionLogFileWriter::checkFlushAndRotation(bool force) {
    if (force || m_unflushed >= kFlushLineCount) {
        m_flushPending = true;
        kick();
    }
    // Checked after writing, so a file can pass the limit by its last line or by a whole drained
    // buffer.
    if (m_byteCount >= m_maxFileSize) {
        requestRotation();
    }
}

void SessionLogFileWriter::requestRotation() {
    if (!m_sink) {
        return;
    }
    // The sink is dropped at once: what arrives meanwhile waits in the buffer.
    retire();
    m_rotatePending = true;
    kick();
}

void SessionLogFileWriter::onTick() {
    if (m_closed) {
        return;
    }
    // Without a sink the ticks count down to the next attempt; otherwise each tick asks for a
    // flush, which does nothing if there is no sink.
    if (!m_sink && m_retiring.empty() && m_started) {
        if (m_ticksBeforeRetry > 0) {
            --m_ticksBeforeRetry;
            return;
        }
        m_recoverPending = true;
    } else {
        m_flushPending = true;
    }
    kick();
}

} // namespace tovrin
