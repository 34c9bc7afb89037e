#pragma once

#include "core/shared/logger/log_entry.h"
#include "core/util/isolate_runner_interface.h"
#include "core/util/wall_clock.h"
#include "features/diagnostic_logs/domain/entities/log_analytics.h"

#include <QList>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

// Analyses a list of entries: nothing to do for none, in place below 1000, on the background worker
// from 1000 on. An error inside the analysis fails the returned task with that error.
class AnalyzeLogEntries {
public:
    static constexpr qsizetype kBackgroundThreshold = 1000;

    AnalyzeLogEntries(std::shared_ptr<IsolateRunnerInterface> runner, std::shared_ptr<const WallClock> clock)
        : m_runner(std::move(runner)), m_clock(std::move(clock)) {}

    QCoro::Task<LogAnalytics> call(QList<LogEntry> entries, QString sourceLabel);

    // The result for no entries: score 100, start and end at the current time.
    static LogAnalytics emptyResult(QString sourceLabel, const WallClock& clock);

private:
    std::shared_ptr<IsolateRunnerInterface> m_runner;
    std::shared_ptr<const WallClock> m_clock;
};

} // namespace tovrin
