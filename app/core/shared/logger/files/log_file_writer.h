#pragma once

#include "core/shared/logger/log_entry.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// Appends log entries to the session log files. No operation ever reports an error to its caller.
class LogFileWriter {
public:
    virtual ~LogFileWriter() = default;

    // Starts the current file and the periodic flush; does nothing when open or closed.
    virtual QCoro::Task<void> open() = 0;
    // Appends one entry; synchronous and cheap, never throws.
    virtual void write(const LogEntry& entry) noexcept = 0;
    virtual QCoro::Task<void> flush() = 0;
    // Final: later writes and opens do nothing.
    virtual QCoro::Task<void> close() = 0;
    // Starts a new file (after the files were deleted, or when the current one vanished).
    virtual QCoro::Task<void> reopen() = 0;
    // The file being written, when there is one.
    virtual std::optional<QString> currentFilePath() const = 0;
};

} // namespace tovrin
