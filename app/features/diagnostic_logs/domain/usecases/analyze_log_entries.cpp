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
    const qsizetype count = entries.size();
    AnalysisInput input = AnalysisInput::fromEntries(entries, std::move(sourceLabel));
    entries = {};
    if (count < kBackgroundThreshold) {
        co_return computeLogAnalytics(std::move(input));
    }
    auto analysis =
        m_runner->run([](AnalysisInput value) { return computeLogAnalytics(std::move(value)); }, std::move(input));
    co_return co_await std::move(analysis);
}

} // namespace tovrin
