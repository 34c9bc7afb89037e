#pragma once

#include "features/diagnostic_logs/domain/entities/log_analytics.h"

namespace tovrin {

// The whole analysis of a non-empty input. Pure: runs on any thread, logs nothing, and works on its own
// copy of the records.
LogAnalytics computeLogAnalytics(AnalysisInput input);

} // namespace tovrin
