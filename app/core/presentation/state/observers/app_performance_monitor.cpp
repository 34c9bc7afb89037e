/*
 * Keeps a running count per type name and logs a warning at intervals once a type passes the
 * floor.
 */
#include "core/presentation/state/observers/app_performance_monitor.h"

#include "core/shared/logger/app_logger.h"
#include "core/util/json.h"

namespace tovrin {

AppPerformanceMonitor::AppPerformanceMonitor() : m_logger(AppLogger::performance()) {}

void AppPerformanceMonitor::recordTransition(const QString& typeName) {
    // operator[] inserts 0 for a type not seen before, so its first change counts as 1.
    const qint64 count = ++m_counts[typeName];
    // The floor itself is excluded: 100 is a multiple of 50 but stays quiet.
    if (count <= kWarningFloor || count % kWarningInterval != 0) {
        return;
    }
    Json data = Json::object();
    data["bloc"] = typeName;
    data["transition_count"] = count;
    data["hint"] = "Consider optimizing state emissions";
    m_logger->w(QStringLiteral("High transition count detected"), data, {}, QStringLiteral("AppPerformanceMonitor"));
}

} // namespace tovrin
