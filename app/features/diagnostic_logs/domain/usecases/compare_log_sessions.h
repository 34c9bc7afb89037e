#pragma once

#include "features/diagnostic_logs/domain/entities/session_comparison.h"

namespace tovrin {

// Compares two analyses; cannot fail.
class CompareLogSessions {
public:
    SessionComparison call(const LogAnalytics& a, const LogAnalytics& b) const;
};

} // namespace tovrin
