#include "core/shared/metrics/metrics_snapshot_logger.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

void MetricsSnapshotLogger::dump(const SyncMetricsRecorder& recorder, const QString& reason) {
    // Fetched at the first dump; the tagged logger binds to whichever core logger is installed.
    static const std::shared_ptr<TaggedLogger> log = AppLogger::tag(QStringLiteral("SyncMetrics"));
    Json snapshot = recorder.snapshot();
    if (snapshot["counters"].empty() && snapshot["durations"].empty()) {
        return;
    }
    Json data = Json::object();
    data["reason"] = reason;
    data["counters"] = std::move(snapshot["counters"]);
    data["durations"] = std::move(snapshot["durations"]);
    data["capturedAt"] = std::move(snapshot["capturedAt"]);
    log->i(QStringLiteral("Transport metrics snapshot"), data);
}

} // namespace tovrin
