#pragma once

#include <QByteArray>
#include <qcoro/qcorotask.h>

namespace tovrin {

// An open append stream on one session log file. Every operation may throw; the writer copes.
class LogSink {
public:
    virtual ~LogSink() = default;

    // Hands bytes to the stream; they reach the file at the latest on flush or close.
    virtual void write(const QByteArray& bytes) = 0;
    // Completes when what was written is in the file. Must not suspend when nothing needs waiting for:
    // at quit the writer is closed without a running event loop.
    virtual QCoro::Task<void> flush() = 0;
    // Writes what is left and releases the file.
    virtual void close() = 0;
};

} // namespace tovrin
