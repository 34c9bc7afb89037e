#pragma once

#include "core/shared/logger/files/log_file_parser.h"
#include "core/util/date_time.h"
#include "core/util/isolate_runner_interface.h"

#include <QByteArray>

#include <memory>
#include <optional>

namespace tovrin {

// Reads a session log file: one entry per non-blank line. The size is checked before any byte is read;
// files of kBackgroundBytes or more are read in blocks on a background worker and decoded line by line.
// One bad line never fails the file: invalid UTF-8 is replaced in that line only, and a line that is no
// entry (cut off by a crash, foreign text) becomes a debug entry carrying the raw text, stamped with the
// time of the readable line before it (the file's modification time when there is none).
class JsonlLogFileParser final : public LogFileParser {
public:
    // The log folder keeps at most 200 MiB in all, so a whole retention fits.
    static constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;
    static constexpr qint64 kBackgroundBytes = 64LL * 1024;
    static constexpr qint64 kBlockBytes = 1024LL * 1024;

    explicit JsonlLogFileParser(std::shared_ptr<IsolateRunnerInterface> runner);

    QCoro::Task<QList<LogEntry>> parseFile(QString path) override;
    QCoro::Task<QList<LogEntry>> parseFileObserved(QString path, LogParseObserver observer) override;

    // The pure part: one line (without its line break) to an entry; none for a blank line. A line that
    // is no entry is stamped with rawTime.
    static std::optional<LogEntry> parseLine(QByteArrayView line, const DateTime& rawTime);

    // "2.0 GB", "256.0 MB", "12.5 KB", "17 B".
    static QString sizeText(qint64 bytes);

private:
    std::shared_ptr<IsolateRunnerInterface> m_runner;
};

} // namespace tovrin
