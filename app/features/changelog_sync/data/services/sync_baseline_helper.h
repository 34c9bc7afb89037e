#pragma once

#include "core/domain/services/sync/sync_baseline_cursor.h"
#include "core/util/date_time.h"
#include "core/util/json.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>

namespace tovrin {

class Clock;
class PinnedDeviceStorage;

// How far a sender has streamed its change records to a peer: after a send, the baseline (time plus
// keyset cursor) moves to the larger of where it stood and the last record fetched, per peer or, without
// a peer, for the project. Client and server both move their baselines through this one rule.
class SyncBaselineHelper {
public:
    // A baseline more than this far ahead of the clock that a send did not move is taken as stuck.
    static constexpr qint64 kStuckSkewSeconds = 300;

    // `lastSentEntryCreatedAt` and `lastSentCursor` describe the last record fetched, also when the
    // vector-clock filter kept it back (the peer has it already). Store write failures are raised; the
    // baseline is written before its cursor.
    static QCoro::Task<void> updateAfterSend(std::shared_ptr<Clock> clock, DateTime currentBaseline,
                                             std::optional<DateTime> lastSentEntryCreatedAt,
                                             std::optional<QString> peerDeviceId, QString projectId,
                                             std::shared_ptr<PinnedDeviceStorage> store,
                                             std::optional<SyncBaselineCursor> lastSentCursor = std::nullopt);

    // The larger of two keyset positions at one instant: the larger origin, then the larger index; the
    // first wins a tie. Exposed for tests.
    static std::optional<SyncBaselineCursor> pickCursorMax(const std::optional<SyncBaselineCursor>& first,
                                                           const std::optional<SyncBaselineCursor>& second);
    // The later of the two positions: (time, cursor). A cursor only survives at its own baseline time.
    static std::pair<DateTime, std::optional<SyncBaselineCursor>>
    resolveNewBaseline(const DateTime& current, const std::optional<SyncBaselineCursor>& currentCursor,
                       const std::optional<SyncBaselineCursor>& sentCursor, const DateTime& lastSentTs);

private:
    static std::optional<SyncBaselineCursor> normalizeCursor(const std::optional<SyncBaselineCursor>& cursor);
    static std::optional<SyncBaselineCursor> cursorForTimeline(const std::optional<SyncBaselineCursor>& cursor,
                                                               const DateTime& time);
    static SyncBaselineCursor withTimeline(const SyncBaselineCursor& cursor, const DateTime& time);
    static bool shouldRecoverEpochFallback(const DateTime& stored, const DateTime& candidate);
    static void logCursorPersistenceDecision(const QString& action, const DateTime& baseline,
                                             const std::optional<SyncBaselineCursor>& cursor,
                                             const std::optional<QString>& peerDeviceId, const QString& projectId,
                                             const QString& scope);
    static Json cursorSummary(const std::optional<SyncBaselineCursor>& cursor);
};

} // namespace tovrin
