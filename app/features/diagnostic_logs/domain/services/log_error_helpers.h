#pragma once

#include "features/diagnostic_logs/domain/entities/log_analytics.h"

#include <vector>

namespace tovrin {

// Each takes the entries sorted by time, oldest first.

// Categories with errors or warnings, by errors plus warnings (stable), at most 8.
QList<ErrorHotspot> computeErrorHotspots(const std::vector<AnalysisRecord>& sorted);
// Texts that occur 3 times or more, most frequent first (stable), at most 15.
QList<RepeatedMessage> computeRepeatedMessages(const std::vector<AnalysisRecord>& sorted);
// 30-second windows of 3 or more errors whose rate is above the burst threshold, oldest first.
QList<ErrorBurst> computeErrorBursts(const std::vector<AnalysisRecord>& sorted);

} // namespace tovrin
