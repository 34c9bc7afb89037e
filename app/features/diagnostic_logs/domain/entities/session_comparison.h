#pragma once

#include "features/diagnostic_logs/domain/entities/log_analytics.h"

namespace tovrin {

// Two analyses side by side with the differences B minus A.
struct SessionComparison {
    LogAnalytics sessionA;
    LogAnalytics sessionB;
    // Every category counted on either side: A's in A's order, then B's others in B's order; zeros kept.
    CategoryCounts categoryDeltas;
    LevelCounts levelDeltas;
    qint64 totalDelta = 0;
    double errorRateDelta = 0; // percentage points
    DateTime::Duration durationDelta{0};
    qint64 warningDelta = 0;

    bool operator==(const SessionComparison&) const = default;
};

} // namespace tovrin
