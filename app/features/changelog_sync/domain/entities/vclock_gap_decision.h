#pragma once

namespace tovrin {

// The outcome of one vector-clock gap check.
enum class VclockGapDecision { none, cleared, pendingBackfill, acknowledged };

} // namespace tovrin
