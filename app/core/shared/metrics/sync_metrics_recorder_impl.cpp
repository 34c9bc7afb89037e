/*
 * Collects counters and duration statistics in memory and turns them into JSON on request. Each
 * kind is a vector in order of first use plus a hash from key to position, so an update finds its
 * entry without a search. Entries are not removed, which keeps the stored positions valid.
 * snapshot only reads, so taking one resets nothing.
 */
#include "core/shared/metrics/sync_metrics_recorder_impl.h"

#include "core/util/json.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace tovrin {

SyncMetricsRecorderImpl::SyncMetricsRecorderImpl(std::shared_ptr<const WallClock> clock) : m_clock(std::move(clock)) {}

void SyncMetricsRecorderImpl::incr(const QString& name, qint64 delta, const MetricTags& tags) {
    const QString key = counterKey(name, tags);
    const auto found = m_counterIndex.constFind(key);
    if (found != m_counterIndex.constEnd()) {
        m_counters[*found].second += delta;
        return;
    }
    // The size before the append is the position the new entry gets, so the index must be written
    // first.
    m_counterIndex.insert(key, m_counters.size());
    m_counters.emplace_back(key, delta);
}

void SyncMetricsRecorderImpl::recordDuration(const QString& key, qint64 milliseconds) {
    const auto found = m_durationIndex.constFind(key);
    if (found != m_durationIndex.constEnd()) {
        m_durations[*found].second.add(milliseconds);
        return;
    }
    m_durationIndex.insert(key, m_durations.size());
    m_durations.emplace_back(key, DurationStats{});
    m_durations.back().second.add(milliseconds);
}

Json SyncMetricsRecorderImpl::snapshot() const {
    Json counters = Json::object();
    for (const auto& [key, count] : m_counters) {
        counters[key.toStdString()] = count;
    }
    Json durations = Json::object();
    for (const auto& [key, stats] : m_durations) {
        durations[key.toStdString()] = stats.toJson();
    }
    Json result = Json::object();
    result["counters"] = std::move(counters);
    result["durations"] = std::move(durations);
    result["capturedAt"] = m_clock->now().toUtc().toIso8601String();
    return result;
}

QString SyncMetricsRecorderImpl::counterKey(const QString& name, const MetricTags& tags) {
    if (tags.empty()) {
        return name;
    }
    // std::map already orders the tags by the UTF-16 code units of their names.
    QStringList parts;
    for (const auto& [tag, value] : tags) {
        parts << tag + QLatin1Char('=') + value;
    }
    // For example, name "sent" with tags b=2 and a=1 gives "sent{a=1,b=2}", the same key in
    // whatever order the caller added them.
    return name + QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

void SyncMetricsRecorderImpl::DurationStats::add(qint64 milliseconds) {
    // The first sample sets both bounds; compared with the initial zeros, a minimum of 40 would
    // stay 0.
    if (count == 0) {
        min = milliseconds;
        max = milliseconds;
    } else {
        min = std::min(min, milliseconds);
        max = std::max(max, milliseconds);
    }
    ++count;
    last = milliseconds;
    sum += milliseconds;
    // Drops the oldest sample before adding, so the window does not grow past kSampleWindow; count
    // and sum still cover the dropped ones.
    if (window.size() >= static_cast<std::size_t>(kSampleWindow)) {
        window.pop_front();
    }
    window.push_back(milliseconds);
}

Json SyncMetricsRecorderImpl::DurationStats::toJson() const {
    qint64 p95 = 0;
    if (!window.empty()) {
        // Sorts a copy, because the window has to stay in order of arrival. A full window of 100
        // samples gives 99 * 0.95 = 94.05, so index 94.
        std::vector<qint64> sorted(window.begin(), window.end());
        std::sort(sorted.begin(), sorted.end());
        // llround rounds halves away from zero: 11 samples give index 10, not 9.
        const auto index = static_cast<std::size_t>(std::llround(static_cast<double>(sorted.size() - 1) * 0.95));
        p95 = sorted[index];
    }
    Json result = Json::object();
    result["count"] = count;
    result["last"] = last;
    result["min"] = min;
    result["max"] = max;
    result["avg_ms"] = count < 1 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count);
    result["p95_ms"] = p95;
    return result;
}

} // namespace tovrin
