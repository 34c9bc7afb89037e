#pragma once

#include "core/util/date_time.h"
#include "features/changelog_sync/domain/entities/sync_failure_code.h"
#include "features/changelog_sync/domain/entities/sync_phase.h"

#include <QString>

#include <chrono>
#include <optional>

namespace tovrin {

// What a sync run reports as it goes. Immutable value; equal when every field is.
struct SyncProgress {
    qint64 total = 0;   // items expected in the current phase, 0 until counted
    qint64 applied = 0; // items done
    SyncPhase phase = SyncPhase::idle;
    DateTime startedAt; // identifies the run
    std::optional<qint64> sessionId;
    std::optional<std::chrono::milliseconds> estimatedTimeRemaining;
    std::optional<QString> error; // user-facing, set when failed
    std::optional<SyncFailureCode> failureCode;
    std::optional<QString> failureReason; // the peer's rejection reason on access denied
    std::optional<qint64> peerChangelogCount;
    bool filesPending = false;

    bool operator==(const SyncProgress&) const = default;

    // A field given replaces the old value; optional fields cannot be cleared this way.
    struct Changes {
        std::optional<qint64> total;
        std::optional<qint64> applied;
        std::optional<SyncPhase> phase;
        std::optional<DateTime> startedAt;
        std::optional<qint64> sessionId;
        std::optional<std::chrono::milliseconds> estimatedTimeRemaining;
        std::optional<QString> error;
        std::optional<SyncFailureCode> failureCode;
        std::optional<QString> failureReason;
        std::optional<qint64> peerChangelogCount;
        std::optional<bool> filesPending;
    };
    SyncProgress copyWith(const Changes& changes) const {
        SyncProgress copy = *this;
        copy.total = changes.total.value_or(total);
        copy.applied = changes.applied.value_or(applied);
        copy.phase = changes.phase.value_or(phase);
        copy.startedAt = changes.startedAt.value_or(startedAt);
        copy.sessionId = changes.sessionId ? changes.sessionId : sessionId;
        copy.estimatedTimeRemaining =
            changes.estimatedTimeRemaining ? changes.estimatedTimeRemaining : estimatedTimeRemaining;
        copy.error = changes.error ? changes.error : error;
        copy.failureCode = changes.failureCode ? changes.failureCode : failureCode;
        copy.failureReason = changes.failureReason ? changes.failureReason : failureReason;
        copy.peerChangelogCount = changes.peerChangelogCount ? changes.peerChangelogCount : peerChangelogCount;
        copy.filesPending = changes.filesPending.value_or(filesPending);
        return copy;
    }
};

} // namespace tovrin
