#pragma once

#include "features/diagnostic_logs/domain/entities/log_analytics.h"

#include <vector>

namespace tovrin {

// The bucket length for a time line from start to end: 1 minute below one hour, 5 minutes below six
// hours, 30 minutes below a day, else 1 hour (whole units, truncated).
DateTime::Duration computeBucketDuration(const DateTime& start, const DateTime& end);

// The non-empty buckets, oldest first. Bucket k covers [start + k·length, start + (k+1)·length). Each
// entry goes to its bucket by index, so a long gap between two entries costs nothing.
QList<TimelineBucket> buildTimelineBuckets(const std::vector<AnalysisRecord>& sorted, const DateTime& start,
                                           DateTime::Duration length);

} // namespace tovrin
