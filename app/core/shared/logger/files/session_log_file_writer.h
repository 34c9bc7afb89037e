#pragma once

#include "core/shared/logger/files/file_log_sink_factory.h"
#include "core/shared/logger/files/jsonl_file_log_formatter.h"
#include "core/shared/logger/files/log_file_context_resolver.h"
#include "core/shared/logger/files/log_file_name_builder.h"
#include "core/shared/logger/files/log_file_writer.h"
#include "core/shared/logger/files/log_sink_factory.h"
#include "core/util/completer.h"
#include "core/util/scheduler.h"
#include "core/util/wall_clock.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

// Appends each entry as one JSON line to the session's log file. Lines are batched: the file is
// flushed every 2 s, after 25 lines, and at once for a warning or an error. A file that reaches the
// size limit is closed and a new one started. While there is no file, or while the file is being
// flushed, lines wait in a buffer of 5000; the excess is counted and reported in the file.
//
// Flushes, rotations, opens and closes run one at a time. With real files none of them suspends, so a
// close at quit finishes without the event loop. A device that fails never fails the caller: the lines
// it may have lost are kept, a new file is started and a notice in it tells what happened.
class SessionLogFileWriter final : public LogFileWriter {
public:
    static constexpr std::chrono::milliseconds kFlushInterval{2000};
    static constexpr qint64 kMaxFileSize = 10'485'760;
    static constexpr int kFlushLineCount = 25;
    static constexpr int kMaxBufferedLines = 5000;

    SessionLogFileWriter(QString folder, std::shared_ptr<LogFileContextResolver> resolver,
                         std::shared_ptr<Scheduler> scheduler, std::shared_ptr<const WallClock> clock,
                         std::shared_ptr<LogSinkFactory> sinks = std::make_shared<FileLogSinkFactory>(),
                         qint64 maxFileSize = kMaxFileSize);
    ~SessionLogFileWriter() override;

    SessionLogFileWriter(const SessionLogFileWriter&) = delete;
    SessionLogFileWriter& operator=(const SessionLogFileWriter&) = delete;

    QCoro::Task<void> open() override;
    void write(const LogEntry& entry) noexcept override;
    // Completes once a flush that began after the call has ended.
    QCoro::Task<void> flush() override;
    // Writes what is still buffered, then closes the file. Final.
    QCoro::Task<void> close() override;
    // Does nothing once closed.
    QCoro::Task<void> reopen() override;
    std::optional<QString> currentFilePath() const override { return m_currentPath; }

private:
    struct Line {
        QByteArray text; // without the line feed
        bool entry = true;
    };
    struct DetachMark {
        DateTime time;
        QString reason;
    };
    struct Failure {
        QString reason;
        QString error;
        int count = 0;
        qsizetype repeated = 0; // lines handed to the failed device that are written again
    };
    // A sink taken out of use that still has to be flushed and closed, with the lines it holds unflushed.
    struct Retiring {
        std::shared_ptr<LogSink> sink;
        QList<Line> inFlight;
    };

    QCoro::Task<void> runOrWait();
    void kick();
    QCoro::Task<void> pump();

    void openBody();
    void recoverBody();
    QCoro::Task<void> flushBody();
    QCoro::Task<void> rotateBody();
    QCoro::Task<void> reopenBody();
    QCoro::Task<void> closeBody();
    QCoro::Task<void> finishRetiring();

    bool tryAttach(bool appendToExisting);
    void retire();
    void drain(bool thenCheck);
    void writeToSink(const Line& line);
    void bufferEntry(Line line);
    void requeueFront(QList<Line> lines);
    void sinkFailed(const QString& reason, const QString& error, QList<Line> notWritten);
    void recordFailure(const QString& reason, const QString& error, qsizetype repeated);
    void markDetached(const QString& reason);
    void checkFlushAndRotation(bool force);
    void requestRotation();
    void onTick();
    QByteArray droppedNotice() const;

    const QString m_folder;
    const std::shared_ptr<LogFileContextResolver> m_resolver;
    const std::shared_ptr<Scheduler> m_scheduler;
    const std::shared_ptr<const WallClock> m_clock;
    const std::shared_ptr<LogSinkFactory> m_sinks;
    const qint64 m_maxFileSize;
    const JsonlFileLogFormatter m_formatter{};
    const LogFileNameBuilder m_names{};

    // Coroutines that resume after this writer is gone see it expired and stop.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    std::shared_ptr<LogSink> m_sink;
    std::optional<QString> m_currentPath;
    qint64 m_byteCount = 0;
    Timer m_timer;
    int m_unflushed = 0;
    QList<Line> m_inFlight; // written to the sink since its last flush began
    std::vector<Retiring> m_retiring;

    bool m_started = false;
    bool m_closed = false;
    bool m_flushing = false;
    bool m_busy = false;
    bool m_openPending = false;
    bool m_flushPending = false;
    bool m_rotatePending = false;
    bool m_reopenPending = false;
    bool m_recoverPending = false;
    bool m_closePending = false;
    std::optional<Completer<void>> m_idle;

    QList<Line> m_buffer;
    int m_bufferedEntries = 0;
    qint64 m_dropped = 0;
    std::optional<DetachMark> m_detachMark;
    std::optional<Failure> m_failure;
    int m_consecutiveFailures = 0;
    int m_ticksBeforeRetry = 0;
};

} // namespace tovrin
