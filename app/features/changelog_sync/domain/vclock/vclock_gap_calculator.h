#pragma once

#include "features/changelog_sync/domain/entities/sync_vclock.h"

#include <QSet>

#include <optional>

namespace tovrin {

// What a peer's vector clock says this side still lacks, and what a serving side should resend.
class VclockGapCalculator {
public:
    // Per origin of the peer's clock that is not excluded: the peer's index minus the larger of the local
    // and the acknowledged index (each 0 when absent); only gaps above 0 are kept.
    static SyncVclock residual(const std::optional<SyncVclock>& acknowledged, const QSet<QString>& excluded,
                               const SyncVclock& local, const SyncVclock& peer);

    // Per origin of the serving side's own clock that is not excluded and where the requester is behind:
    // the requester's index (-1 when it lists none), after which that origin's records are resent.
    static SyncVclock backfillFrom(const QSet<QString>& excluded, const SyncVclock& own, const SyncVclock& requester);
};

} // namespace tovrin
