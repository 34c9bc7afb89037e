#pragma once

#include "core/util/date_time.h"
#include "features/changelog_sync/presentation/state/sync_state.h"

#include <QString>

#include <optional>

namespace tovrin {

// What the sync status card shows for a state: one of eleven rows. The card's two actions are its own;
// a variant only says whether the row offers "sync now".
struct SyncStatusCardVariant {
    enum class Kind {
        unknown,
        unsynced,
        waitingForPair,
        upToDate,
        syncing,
        fileTransferring,
        applying,
        connecting,
        preparing,
        filesPending,
        error,
    };
    Kind kind = Kind::unknown;
    // The relative time in brackets (unknown, up to date, files pending).
    std::optional<QString> timeText;
    // Local changes waiting (unsynced).
    qint64 count = 0;
    // Progress of syncing and file transfer.
    qint64 applied = 0;
    qint64 total = 0;
    // Whether the unsynced row offers "sync now": only with a mutual or pending pairing.
    bool offersSyncNow = false;

    bool operator==(const SyncStatusCardVariant&) const = default;

    // The row of a state. `holderLastSyncedAt` is the holder's last sync time, the last resort for a time.
    static SyncStatusCardVariant of(const SyncState& state, const std::optional<DateTime>& holderLastSyncedAt,
                                    const DateTime& now);
};

// The relative time the card shows in brackets: none for no time or one at or before the epoch; "justNow"
// under a minute (also for a time ahead); "minuteAgoFull" or "minutesAgoFullPlural" {count} under an
// hour; otherwise the local time of day as hours and minutes on a 24-hour clock, however long ago.
std::optional<QString> formatSyncElapsedTime(const std::optional<DateTime>& time, const DateTime& now);

// The text of a failure reason when the failure carries no message of its own.
QString syncFailureReasonText(SyncFailureReason reason);

} // namespace tovrin
