#pragma once

#include "core/shared/metrics/sync_metrics_recorder.h"

#include <QString>

namespace tovrin {

// Writes the recorder's current values as one info entry tagged "SyncMetrics"; a recorder that has
// recorded nothing yet leaves no entry.
class MetricsSnapshotLogger {
public:
    static void dump(const SyncMetricsRecorder& recorder, const QString& reason);
};

} // namespace tovrin
