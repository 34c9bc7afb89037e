/*
 * Chooses a bucket length from the time span of a log and sorts its records into buckets of that
 * length, counting levels in each. The grid begins at the given start time, not at full minutes or
 * hours.
 */
#include "features/diagnostic_logs/domain/services/log_timeline_helpers.h"

#include <chrono>

namespace tovrin {

DateTime::Duration computeBucketDuration(const DateTime& start, const DateTime& end) {
    using namespace std::chrono;
    const DateTime::Duration span = end.difference(start);
    // Truncation keeps a span of 59 min 59 s at one-minute buckets; exactly 60 minutes moves to
    // five.
    if (duration_cast<minutes>(span).count() < 60) {
        return minutes(1);
    }
    const auto wholeHours = duration_cast<hours>(span).count();
    if (wholeHours < 6) {
        return minutes(5);
    }
    if (wholeHours < 24) {
        return minutes(30);
    }
    return hours(1);
}

QList<TimelineBucket> buildTimelineBuckets(const std::vector<AnalysisRecord>& sorted, const DateTime& start,
                                           DateTime::Duration length) {
    QList<TimelineBucket> buckets;
    const qint64 step = length.count();
    if (sorted.empty() || step <= 0) {
        return buckets;
    }
    qint64 currentIndex = -1;
    for (const AnalysisRecord& record : sorted) {
        const qint64 offset = record.timestamp.microsecondsSinceEpoch() - start.microsecondsSinceEpoch();
        // Sorted input starts at start, so offsets are never negative; floor anyway for safety.
        const qint64 index = offset >= 0 ? offset / step : -((-offset + step - 1) / step);
        // Comparing with the last index is enough because sorted input never returns to an earlier
        // bucket; unsorted input would create duplicates.
        if (buckets.isEmpty() || index != currentIndex) {
            TimelineBucket bucket;
            // With one-minute buckets, a record 150 s after the start has index 2, so its bucket
            // begins 2 minutes after the start.
            bucket.start = start.add(DateTime::Duration(index * step));
            buckets.append(std::move(bucket));
            currentIndex = index;
        }
        buckets.last().levelCounts.increment(record.level);
    }
    return buckets;
}

} // namespace tovrin
