#pragma once

#include "core/domain/services/sync/vclock_gap_record.h"
#include "features/changelog_sync/domain/entities/sync_vclock.h"
#include "features/changelog_sync/domain/entities/vclock_gap_decision.h"

#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class Clock;
class SyncVclockGapStorage;

// What the negotiation and the server's completion said about a backfill.
struct VclockBackfillOutcome {
    bool backfillSupported = false;
    bool backfillRequested = false;
    bool backfillAccepted = false;
    // "vclock_backfill_sent" of the server's completion.
    std::optional<qint64> backfillSent;
};

// After a completed receive, decides whether what the peer still has and this device lacks is asked for
// again (a backfill in the next request) or accepted as a permanent gap, and keeps that per project and
// peer in the gap record.
class VclockGapTracker {
public:
    // The most rows a server sends in one backfill: a backfill that reached it may have more to come.
    static constexpr qint64 kBackfillCap = 5000;

    VclockGapTracker(std::shared_ptr<SyncVclockGapStorage> storage, std::shared_ptr<Clock> clock,
                     std::shared_ptr<CategorizedLogger> log);

    bool shouldRequestBackfill(const QString& projectId, const QString& peerDeviceId) const;

    QCoro::Task<VclockGapDecision> afterCompletedReceive(VclockBackfillOutcome backfill, QSet<QString> excludedOrigins,
                                                         std::optional<SyncVclock> localVclock, QString peerDeviceId,
                                                         std::optional<SyncVclock> peerVclock, QString projectId);

private:
    // No residual gap: forgets what the local clock has caught up with.
    QCoro::Task<VclockGapDecision> close(QString projectId, QString peerDeviceId, SyncVclock localVclock,
                                         std::optional<VclockGapRecord> record);

    std::shared_ptr<SyncVclockGapStorage> m_storage;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<CategorizedLogger> m_log;
};

} // namespace tovrin
