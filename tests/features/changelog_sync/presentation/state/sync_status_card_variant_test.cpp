// Which row the sync status card shows for each state, and the relative times in it.

#include "features/changelog_sync/presentation/state/sync_status_card_variant.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using CardKind = SyncStatusCardVariant::Kind;

// Checks how a sync state is turned into the row of the status card: its kind, time text, counts
// and whether it offers a sync. SyncStatusCardVariant::of takes the state, the holder's own last
// sync time and the present moment, so the results do not depend on the real clock. One table runs
// through the states and phases, and a second test takes the elapsed time texts to their limits.
// The expected texts are message keys with their arguments, not translated sentences.
const DateTime kCardNow = DateTime::utc(2026, 6, 1, 12);

// The defaults describe a known baseline, no pending pairing and no earlier sync, so a case spells
// out only what sets it apart.
SyncState cardIdle(qint64 count, bool mutual, bool pending = false, bool baselineKnown = true,
                   std::optional<DateTime> lastSyncedAt = std::nullopt) {
    SyncIdle idle;
    idle.newCount = count;
    idle.hasMutualPairing = mutual;
    idle.isPairingPending = pending;
    idle.baselineKnown = baselineKnown;
    idle.lastSyncedAt = lastSyncedAt;
    return idle;
}

SyncState cardRunning(SyncPhase phase, qint64 applied = 0, qint64 total = 0) {
    SyncProgress progress;
    progress.phase = phase;
    progress.applied = applied;
    progress.total = total;
    return SyncInProgress{progress};
}

TEST(SyncStatusCardVariantTest, EachStateHasItsRow) {
    // Fields left out of a case are still compared, against these defaults. A row that wrongly
    // gained a time, a count or a sync offer would therefore fail too.
    struct Case {
        const char* name;
        SyncState state;
        CardKind kind;
        std::optional<QString> timeText = std::nullopt;
        qint64 count = 0;
        bool offersSyncNow = false;
        qint64 applied = 0;
        qint64 total = 0;
    };
    const DateTime fiveMinutesAgo = kCardNow.subtract(5min);
    // For waiting changes the count of 3 is shown whatever the pairing, but the sync offer needs a
    // mutual or a pending one. An unknown baseline outranks the count: with 4 waiting, the row is
    // unknown and its count is 0, because a number without a baseline means nothing.
    const std::vector<Case> cases{
        {"three waiting, paired", cardIdle(3, true), CardKind::unsynced, std::nullopt, 3, true},
        {"three waiting, pairing pending", cardIdle(3, false, true), CardKind::unsynced, std::nullopt, 3, true},
        {"three waiting, not paired", cardIdle(3, false), CardKind::unsynced, std::nullopt, 3, false},
        {"nothing waiting, not paired", cardIdle(0, false), CardKind::waitingForPair},
        {"up to date", cardIdle(0, true, false, true, fiveMinutesAgo), CardKind::upToDate,
         u"minutesAgoFullPlural(count: 5)"_s},
        {"baseline not known, no time", cardIdle(0, true, false, false), CardKind::unknown},
        {"baseline not known, a time", cardIdle(4, true, false, false, fiveMinutesAgo), CardKind::unknown,
         u"minutesAgoFullPlural(count: 5)"_s},
        {"idle phase", cardRunning(SyncPhase::idle), CardKind::upToDate},
        {"connecting", cardRunning(SyncPhase::connecting), CardKind::connecting},
        {"negotiating", cardRunning(SyncPhase::negotiating), CardKind::preparing},
        {"transferring", cardRunning(SyncPhase::transferring, 5, 20), CardKind::syncing, std::nullopt, 0, false, 5, 20},
        {"files", cardRunning(SyncPhase::fileTransferring, 1, 3), CardKind::fileTransferring, std::nullopt, 0, false, 1,
         3},
        {"applying", cardRunning(SyncPhase::applying), CardKind::applying},
        {"failed phase", cardRunning(SyncPhase::failed), CardKind::error},
        {"receiving", SyncReceiving{u"peer"_s}, CardKind::connecting},
        {"completed", SyncCompleted{4, 2s, false}, CardKind::upToDate, u"justNow"_s},
        {"completed, files pending", SyncCompleted{4, 2s, true}, CardKind::filesPending, u"justNow"_s},
        {"retrying", SyncRetrying{}, CardKind::preparing},
        {"failure", SyncFailure{}, CardKind::error},
        {"failed", SyncFailed{}, CardKind::error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No holder time is passed, so the time texts in the table come from the state itself:
        // lastSyncedAt for an idle state, and "justNow" for a completed one, which is given no
        // time at all.
        const SyncStatusCardVariant variant = SyncStatusCardVariant::of(c.state, std::nullopt, kCardNow);
        EXPECT_EQ(variant.kind, c.kind);
        EXPECT_EQ(variant.timeText, c.timeText);
        EXPECT_EQ(variant.count, c.count);
        EXPECT_EQ(variant.offersSyncNow, c.offersSyncNow);
        EXPECT_EQ(variant.applied, c.applied);
        EXPECT_EQ(variant.total, c.total);
    }
    // The holder's own time is the last resort of an idle row.
    EXPECT_EQ(SyncStatusCardVariant::of(cardIdle(0, true), kCardNow.subtract(1min), kCardNow).timeText,
              u"minuteAgoFull"_s);
}

TEST(SyncStatusCardVariantTest, ElapsedTimesInMinutesThenTheTimeOfDay) {
    EXPECT_EQ(formatSyncElapsedTime(std::nullopt, kCardNow), std::nullopt);
    // The epoch itself is treated as "no time", the same as an empty value, so an unset zero
    // timestamp does not appear as a time of day.
    EXPECT_EQ(formatSyncElapsedTime(DateTime::fromMillisecondsSinceEpoch(0, true), kCardNow), std::nullopt);
    EXPECT_EQ(formatSyncElapsedTime(kCardNow.subtract(59s), kCardNow), u"justNow"_s);
    // A time in the future, as when two devices' clocks differ, reads as "justNow" instead of
    // giving a negative number of minutes.
    EXPECT_EQ(formatSyncElapsedTime(kCardNow.add(5min), kCardNow), u"justNow"_s);
    // Minutes are rounded down: 119 s is one second short of two minutes and still gives the
    // singular text.
    EXPECT_EQ(formatSyncElapsedTime(kCardNow.subtract(119s), kCardNow), u"minuteAgoFull"_s);
    EXPECT_EQ(formatSyncElapsedTime(kCardNow.subtract(59min), kCardNow), u"minutesAgoFullPlural(count: 59)"_s);
    // More than two days back, so the time of day is shown instead of minutes. It is built as
    // local time because the text is local too: the expected 09:07 then holds in whichever time
    // zone the test runs.
    const DateTime longAgo = DateTime::local(2026, 5, 30, 9, 7);
    EXPECT_EQ(formatSyncElapsedTime(longAgo, kCardNow), u"09:07"_s);
    EXPECT_EQ(syncFailureReasonText(SyncFailureReason::peerOffline), u"syncFailurePeerOffline"_s);
}

} // namespace
} // namespace tovrin
