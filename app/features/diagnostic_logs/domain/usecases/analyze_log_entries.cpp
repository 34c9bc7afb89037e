/*
 * Picks one of three routes for an analysis by the number of entries, so that short lists avoid
 * the hand-over to the runner.
 */
#include "features/diagnostic_logs/domain/usecases/analyze_log_entries.h"

#include "features/diagnostic_logs/domain/services/compute_log_analytics.h"

namespace tovrin {

LogAnalytics AnalyzeLogEntries::emptyResult(QString sourceLabel, const WallClock& clock) {
    LogAnalytics result;
    result.sourceLabel = std::move(sourceLabel);
    result.startTime = clock.now();
    result.endTime = clock.now();
    return result;
}

QCoro::Task<LogAnalytics> AnalyzeLogEntries::call(QList<LogEntry> entries, QString sourceLabel) {
    if (entries.isEmpty()) {
        co_return emptyResult(std::move(sourceLabel), *m_clock);
    }
    // 999 entries are still analysed within the call itself, while 1000 go to the runner.
    if (entries.size() < kBackgroundThreshold) {
        co_return computeLogAnalytics(AnalysisInput::fromEntries(entries, std::move(sourceLabel)));
    }
    // The records are taken on the worker too: the entries go over shared, not copied.
    auto analysis = m_runner->run(
        [label = std::move(sourceLabel)](QList<LogEntry> value) {
            return computeLogAnalytics(AnalysisInput::fromEntries(value, label));
        },
        std::move(entries));
    co_return co_await std::move(analysis);
}

} // namespace tovrin
