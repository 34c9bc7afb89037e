#pragma once

#include "core/shared/logger/files/log_file_parser.h"
#include "core/util/isolate_runner_interface.h"
#include "core/util/wall_clock.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace tovrin {

// Reads a session log file: one entry per non-blank line. Files of 500 lines or more are parsed on a
// background worker. A line that is not a readable entry becomes a debug entry carrying the raw text,
// so a damaged or foreign file still opens.
class JsonlLogFileParser final : public LogFileParser {
public:
    static constexpr int kBackgroundThreshold = 500;

    explicit JsonlLogFileParser(std::shared_ptr<IsolateRunnerInterface> runner,
                                std::shared_ptr<const WallClock> clock = std::make_shared<SystemWallClock>());

    // Throws FormatException when the file is not valid UTF-8, TovrinException when it cannot be read.
    QCoro::Task<QList<LogEntry>> parseFile(QString path) override;

    // The pure part: lines to entries, unreadable lines stamped with parsedAt.
    static QList<LogEntry> parseLines(const std::vector<QString>& lines, const DateTime& parsedAt);

private:
    std::shared_ptr<IsolateRunnerInterface> m_runner;
    std::shared_ptr<const WallClock> m_clock;
};

} // namespace tovrin
