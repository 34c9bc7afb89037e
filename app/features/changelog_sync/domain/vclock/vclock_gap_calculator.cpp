/*
 * Compares two vector clocks origin by origin, once to measure what this side still lacks and once
 * to plan what to resend; an origin missing from a clock counts as 0 in the first and -1 in the
 * second.
 */
#include "features/changelog_sync/domain/vclock/vclock_gap_calculator.h"

#include <algorithm>

namespace tovrin {

namespace {

qint64 vclockIndexOr(const SyncVclock& clock, const QString& origin, qint64 absent) {
    const auto found = clock.find(origin);
    return found == clock.end() ? absent : found->second;
}

} // namespace

SyncVclock VclockGapCalculator::residual(const std::optional<SyncVclock>& acknowledged, const QSet<QString>& excluded,
                                         const SyncVclock& local, const SyncVclock& peer) {
    SyncVclock gaps;
    for (const auto& [origin, peerIndex] : peer) {
        if (excluded.contains(origin)) {
            continue;
        }
        // With peer 9, local 4 and acknowledged 6, held is 6 and the gap is 3.
        const qint64 held = std::max(vclockIndexOr(local, origin, 0),
                                     acknowledged ? vclockIndexOr(*acknowledged, origin, 0) : qint64(0));
        if (peerIndex - held > 0) {
            gaps[origin] = peerIndex - held;
        }
    }
    return gaps;
}

SyncVclock VclockGapCalculator::backfillFrom(const QSet<QString>& excluded, const SyncVclock& own,
                                             const SyncVclock& requester) {
    SyncVclock plan;
    for (const auto& [origin, ownIndex] : own) {
        if (excluded.contains(origin)) {
            continue;
        }
        const qint64 theirs = vclockIndexOr(requester, origin, -1);
        if (theirs < ownIndex) {
            // Holds a starting index, not a gap: own 7 against theirs 3 stores 3, and own 0
            // against an unlisted origin stores -1.
            plan[origin] = theirs;
        }
    }
    return plan;
}

} // namespace tovrin
