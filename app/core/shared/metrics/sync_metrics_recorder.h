#pragma once

#include "core/util/json_fwd.h"

#include <QString>

#include <map>

namespace tovrin {

// Tag name → value; kept sorted by name, which is the order tags are written into a key.
using MetricTags = std::map<QString, QString>;

// In-memory counters and duration statistics of the current run; nothing is stored.
class SyncMetricsRecorder {
public:
    virtual ~SyncMetricsRecorder() = default;

    // Adds delta to the counter "name" or "name{a=1,b=2}" (tags sorted by name); an absent counter is 0.
    virtual void incr(const QString& name, qint64 delta = 1, const MetricTags& tags = {}) = 0;
    // Adds a sample to the statistics of key, used as given (dimensions already written into it).
    virtual void recordDuration(const QString& key, qint64 milliseconds) = 0;
    // {"counters": {key: count}, "durations": {key: {count, last, min, max, avg_ms, p95_ms}},
    //  "capturedAt": UTC ISO-8601 text}
    virtual Json snapshot() const = 0;
};

} // namespace tovrin
