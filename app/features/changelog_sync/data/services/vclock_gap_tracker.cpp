/*
 * Keeps, per project and peer, a stored record of how far each origin's missing changes have been
 * given up on, and whether to ask the peer for them again. After a completed receive the residual
 * gap is computed from the stored marks and both clocks. An empty residual goes to close(), which
 * drops marks the local clock has caught up with; any other is either acknowledged or left
 * pending. shouldRequestBackfill() reads that pending flag back from storage, so the decision
 * carries over to a later session.
 */
#include "features/changelog_sync/data/services/vclock_gap_tracker.h"

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/sync_vclock_gap_storage.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "features/changelog_sync/domain/vclock/vclock_gap_calculator.h"

#include <algorithm>

namespace tovrin {

namespace {

SyncVclock gapAcknowledged(const VclockGapRecord& record) {
    SyncVclock acknowledged;
    for (auto it = record.acknowledged.cbegin(); it != record.acknowledged.cend(); ++it) {
        acknowledged[it.key()] = it.value();
    }
    return acknowledged;
}

Json gapVclockJson(const SyncVclock& clock) {
    Json map = Json::object();
    for (const auto& [origin, index] : clock) {
        map[origin.toStdString()] = index;
    }
    return map;
}

VclockGapRecord gapRecord(const SyncVclock& acknowledged, bool pendingBackfill, const DateTime& recordedAt) {
    VclockGapRecord record;
    for (const auto& [origin, index] : acknowledged) {
        record.acknowledged.insert(origin, index);
    }
    record.pendingBackfill = pendingBackfill;
    record.recordedAt = recordedAt.toUtc();
    return record;
}

// An origin absent from the clock counts as index 0, the same as one from which nothing has been
// received.
qint64 gapIndexOrZero(const SyncVclock& clock, const QString& origin) {
    const auto found = clock.find(origin);
    return found == clock.end() ? 0 : found->second;
}

} // namespace

VclockGapTracker::VclockGapTracker(std::shared_ptr<SyncVclockGapStorage> storage, std::shared_ptr<Clock> clock,
                                   std::shared_ptr<CategorizedLogger> log)
    : m_storage(std::move(storage)), m_clock(std::move(clock)), m_log(std::move(log)) {}

bool VclockGapTracker::shouldRequestBackfill(const QString& projectId, const QString& peerDeviceId) const {
    const std::optional<VclockGapRecord> record = m_storage->getVclockGap(projectId, peerDeviceId);
    return record && record->pendingBackfill;
}

QCoro::Task<VclockGapDecision>
VclockGapTracker::afterCompletedReceive(VclockBackfillOutcome backfill, QSet<QString> excludedOrigins,
                                        std::optional<SyncVclock> localVclock, QString peerDeviceId,
                                        std::optional<SyncVclock> peerVclock, QString projectId) {
    // Without both clocks no gap can be computed. Storage is left untouched, so a pending flag
    // from an earlier session stays set.
    if (!localVclock || !peerVclock) {
        co_return VclockGapDecision::none;
    }
    const std::optional<VclockGapRecord> record = m_storage->getVclockGap(projectId, peerDeviceId);
    const SyncVclock stored = record ? gapAcknowledged(*record) : SyncVclock();
    const SyncVclock residual = VclockGapCalculator::residual(stored, excludedOrigins, *localVclock, *peerVclock);
    if (residual.empty()) {
        co_return co_await close(projectId, peerDeviceId, *localVclock, record);
    }

    // Stays false when the peer supports backfill but none was requested this session; the gap is
    // then stored as pending.
    bool acknowledge = false;
    if (!backfill.backfillSupported) {
        // Asking again cannot help with a peer that does not support backfill, so the gap is
        // acknowledged at once.
        acknowledge = true;
    } else if (backfill.backfillRequested) {
        // A backfill that reached the cap may have left records behind: ask again rather than give up.
        const bool capReached = backfill.backfillAccepted && backfill.backfillSent.value_or(0) >= kBackfillCap;
        // A refused request, or one with no reported count, does not reach the cap and is
        // therefore acknowledged.
        acknowledge = !capReached;
    }

    // Starting from the stored marks keeps those of origins that have no residual now.
    SyncVclock acknowledged = stored;
    if (acknowledge) {
        for (const auto& [origin, gap] : residual) {
            Q_UNUSED(gap);
            // The mark never moves back: stored 40 and peer 55 give 55, stored 60 and peer 55 give
            // 60. at() requires every residual origin to be in the peer's clock.
            acknowledged[origin] = std::max(gapIndexOrZero(stored, origin), peerVclock->at(origin));
        }
    }
    // While the gap is pending, the earlier marks are written back unchanged, so the residual is
    // not treated as given up.
    VclockGapRecord next = gapRecord(acknowledged, !acknowledge, m_clock->now());
    co_await m_storage->setVclockGap(projectId, peerDeviceId, std::move(next));

    const Json data{{"projectId", projectId},
                    {"peerDeviceId", peerDeviceId},
                    {"originDeltas", gapVclockJson(residual)},
                    {"backfillSupported", backfill.backfillSupported},
                    {"backfillRequested", backfill.backfillRequested},
                    {"backfillAccepted", backfill.backfillAccepted},
                    {"backfillSent", jsonOrNull(backfill.backfillSent)},
                    {"peerVclock", gapVclockJson(*peerVclock)},
                    {"ourVclock", gapVclockJson(*localVclock)}};
    if (acknowledge) {
        m_log->w(QStringLiteral("[UNSYNCED] residual vclock gap acknowledged"), data);
        co_return VclockGapDecision::acknowledged;
    }
    m_log->i(QStringLiteral("[UNSYNCED] vclock gap survived a sync — resend requested next session"), data);
    co_return VclockGapDecision::pendingBackfill;
}

// Keeps only marks still ahead of the local clock. With marks A=10, B=7 and a local clock of A=12,
// B=5, A is dropped and B stays. The arguments are taken by value so they remain valid across the
// awaits.
QCoro::Task<VclockGapDecision> VclockGapTracker::close(QString projectId, QString peerDeviceId, SyncVclock localVclock,
                                                       std::optional<VclockGapRecord> record) {
    if (!record) {
        co_return VclockGapDecision::none;
    }
    const SyncVclock stored = gapAcknowledged(*record);
    SyncVclock kept;
    for (const auto& [origin, index] : stored) {
        if (gapIndexOrZero(localVclock, origin) < index) {
            kept[origin] = index;
        }
    }
    if (kept.empty()) {
        co_await m_storage->clearVclockGap(projectId, peerDeviceId);
        co_return VclockGapDecision::cleared;
    }
    // The kept marks are a subset of the stored ones with the same indexes, so comparing sizes is
    // enough to detect a change. An unchanged record is not rewritten and keeps its recordedAt.
    if (record->pendingBackfill || kept.size() != stored.size()) {
        VclockGapRecord next = gapRecord(kept, false, m_clock->now());
        co_await m_storage->setVclockGap(projectId, peerDeviceId, std::move(next));
    }
    co_return VclockGapDecision::none;
}

} // namespace tovrin
