#pragma once

#include "core/shared/metrics/sync_metrics_recorder.h"
#include "core/util/wall_clock.h"

#include <QHash>

#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace tovrin {

// Keys are reported in the order they were first used. count, min, max and the average cover every
// sample of the run; p95 only the last kSampleWindow samples.
class SyncMetricsRecorderImpl final : public SyncMetricsRecorder {
public:
    static constexpr int kSampleWindow = 100;

    explicit SyncMetricsRecorderImpl(std::shared_ptr<const WallClock> clock);

    void incr(const QString& name, qint64 delta = 1, const MetricTags& tags = {}) override;
    void recordDuration(const QString& key, qint64 milliseconds) override;
    Json snapshot() const override;

    // "name" without tags, else "name{key=value,…}" with the tags sorted by key.
    static QString counterKey(const QString& name, const MetricTags& tags);

private:
    struct DurationStats {
        qint64 count = 0;
        qint64 last = 0;
        qint64 min = 0;
        qint64 max = 0;
        qint64 sum = 0;
        std::deque<qint64> window; // oldest first

        void add(qint64 milliseconds);
        Json toJson() const;
    };

    std::shared_ptr<const WallClock> m_clock;
    std::vector<std::pair<QString, qint64>> m_counters;
    QHash<QString, std::size_t> m_counterIndex;
    std::vector<std::pair<QString, DurationStats>> m_durations;
    QHash<QString, std::size_t> m_durationIndex;
};

} // namespace tovrin
