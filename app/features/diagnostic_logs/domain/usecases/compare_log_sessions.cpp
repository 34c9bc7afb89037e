/*
 * Subtracts the first log session from the second, so a positive delta means that the second has
 * more.
 */
#include "features/diagnostic_logs/domain/usecases/compare_log_sessions.h"

namespace tovrin {

namespace {

// The first loop covers the keys of a and relies on value() giving zero for a key that b lacks;
// the second adds the keys found only in b. With a = {x: 3} and b = {x: 1, y: 2} the result is {x:
// -2, y: 2}. Equal counts stay in with a delta of 0.
template <typename Key>
OrderedCounts<Key> compareLogSessionsDeltas(const OrderedCounts<Key>& a, const OrderedCounts<Key>& b) {
    OrderedCounts<Key> deltas;
    for (const auto& item : a.items()) {
        deltas.set(item.first, b.value(item.first) - item.second);
    }
    for (const auto& item : b.items()) {
        if (!a.contains(item.first)) {
            deltas.set(item.first, item.second);
        }
    }
    return deltas;
}

} // namespace

SessionComparison CompareLogSessions::call(const LogAnalytics& a, const LogAnalytics& b) const {
    SessionComparison comparison;
    comparison.sessionA = a;
    comparison.sessionB = b;
    comparison.categoryDeltas = compareLogSessionsDeltas(a.categoryCounts, b.categoryCounts);
    comparison.levelDeltas = compareLogSessionsDeltas(a.levelCounts, b.levelCounts);
    comparison.totalDelta = b.totalEntries - a.totalEntries;
    comparison.errorRateDelta = b.errorRate() - a.errorRate();
    comparison.durationDelta = b.duration() - a.duration();
    comparison.warningDelta = b.levelCounts.value(LogLevel::warning) - a.levelCounts.value(LogLevel::warning);
    return comparison;
}

} // namespace tovrin
