/*
 * Decides which row the sync status card shows for a state and fills in the values that row needs.
 * SyncStatusCardVariant::of dispatches on the kind of state and hands idle and running states to
 * their own helpers, since those need further choices; the other kinds map almost directly to a
 * row. The helpers start from cardVariant and set just the fields their row uses. Nothing is
 * stored, and the current time is passed in, so equal inputs give equal variants as long as the
 * language and time zone stay the same.
 */
#include "features/changelog_sync/presentation/state/sync_status_card_variant.h"

#include "core/util/overloaded.h"
#include "core/util/translations.h"

namespace tovrin {

namespace {

using CardKind = SyncStatusCardVariant::Kind;

// Fields other than the kind keep their defaults: no time text, zero counts and no "sync now". A
// caller sets only what its row shows.
SyncStatusCardVariant cardVariant(CardKind kind) {
    SyncStatusCardVariant variant;
    variant.kind = kind;
    return variant;
}

// Takes the first time present in the given order, not the latest one. Only presence is tested, so
// a time at or before the epoch is still chosen and later yields no text.
std::optional<DateTime> firstCardTime(std::initializer_list<std::optional<DateTime>> times) {
    for (const std::optional<DateTime>& time : times) {
        if (time) {
            return time;
        }
    }
    return std::nullopt;
}

// The checks run in order of precedence: unknown baseline, waiting changes, missing pairing, up to
// date. With newCount 3 and no pairing the row is unsynced with count 3 and no "sync now", not
// waitingForPair.
SyncStatusCardVariant cardVariantOfIdle(const SyncIdle& idle, const std::optional<DateTime>& holderLastSyncedAt,
                                        const DateTime& now) {
    const std::optional<DateTime> time = firstCardTime({idle.lastSyncedAt, idle.peerLastChangeAt, holderLastSyncedAt});
    const bool paired = idle.hasMutualPairing || idle.isPairingPending;
    // Must come before the count check: without a known baseline the count is not shown, so
    // newCount 5 still gives the unknown row with count 0.
    if (!idle.baselineKnown) {
        SyncStatusCardVariant variant = cardVariant(CardKind::unknown);
        variant.timeText = formatSyncElapsedTime(time, now);
        return variant;
    }
    if (idle.newCount >= 1) {
        SyncStatusCardVariant variant = cardVariant(CardKind::unsynced);
        variant.count = idle.newCount;
        variant.offersSyncNow = paired;
        return variant;
    }
    if (!paired) {
        return cardVariant(CardKind::waitingForPair);
    }
    SyncStatusCardVariant variant = cardVariant(CardKind::upToDate);
    variant.timeText = formatSyncElapsedTime(time, now);
    return variant;
}

SyncStatusCardVariant cardVariantOfProgress(const SyncProgress& progress) {
    switch (progress.phase) {
    // A progress value in either of these phases has nothing left to show as running, so the row
    // is up to date, without a time text.
    case SyncPhase::idle:
    case SyncPhase::completed:
        return cardVariant(CardKind::upToDate);
    case SyncPhase::connecting:
        return cardVariant(CardKind::connecting);
    case SyncPhase::negotiating:
        return cardVariant(CardKind::preparing);
    case SyncPhase::transferring:
    // Both transfer phases carry the same two numbers and differ only in the row's kind.
    case SyncPhase::fileTransferring: {
        SyncStatusCardVariant variant =
            cardVariant(progress.phase == SyncPhase::transferring ? CardKind::syncing : CardKind::fileTransferring);
        variant.applied = progress.applied;
        variant.total = progress.total;
        return variant;
    }
    case SyncPhase::applying:
        return cardVariant(CardKind::applying);
    case SyncPhase::failed:
        return cardVariant(CardKind::error);
    }
    return cardVariant(CardKind::error);
}

} // namespace

// The holder's last sync time and the clock matter only for an idle state. A completed one reads
// "justNow" without looking at the clock, and a retry counts as preparing, not as an error.
SyncStatusCardVariant SyncStatusCardVariant::of(const SyncState& state,
                                                const std::optional<DateTime>& holderLastSyncedAt,
                                                const DateTime& now) {
    return std::visit(Overloaded{
                          [&](const SyncIdle& idle) { return cardVariantOfIdle(idle, holderLastSyncedAt, now); },
                          [](const SyncInProgress& running) { return cardVariantOfProgress(running.progress); },
                          [](const SyncReceiving&) { return cardVariant(CardKind::connecting); },
                          [&](const SyncCompleted& completed) {
                              SyncStatusCardVariant variant =
                                  cardVariant(completed.filesPending ? CardKind::filesPending : CardKind::upToDate);
                              variant.timeText = tr(QStringLiteral("justNow"));
                              return variant;
                          },
                          [](const SyncRetrying&) { return cardVariant(CardKind::preparing); },
                          [](const SyncFailure&) { return cardVariant(CardKind::error); },
                          [](const SyncFailed&) { return cardVariant(CardKind::error); },
                      },
                      state);
}

// Examples: 59,999 ms ago gives 0 minutes and "justNow", 90 s gives 1 and the singular text, 59
// min 59 s gives 59 and the plural, and 60 minutes gives the clock time.
std::optional<QString> formatSyncElapsedTime(const std::optional<DateTime>& time, const DateTime& now) {
    if (!time || time->millisecondsSinceEpoch() <= 0) {
        return std::nullopt;
    }
    // Whole minutes, rounded toward zero; a time ahead counts as now.
    const qint64 minutes = (now.millisecondsSinceEpoch() - time->millisecondsSinceEpoch()) / 60000;
    if (minutes < 1) {
        return tr(QStringLiteral("justNow"));
    }
    if (minutes < 60) {
        return minutes == 1
                   ? tr(QStringLiteral("minuteAgoFull"))
                   : tr(QStringLiteral("minutesAgoFullPlural"), {{QStringLiteral("count"), QString::number(minutes)}});
    }
    const DateTime local = time->toLocal();
    // Both parts are padded to two digits with zeros, so five past nine reads "09:05".
    return QStringLiteral("%1:%2")
        .arg(local.hour(), 2, 10, QLatin1Char('0'))
        .arg(local.minute(), 2, 10, QLatin1Char('0'));
}

QString syncFailureReasonText(SyncFailureReason reason) {
    switch (reason) {
    case SyncFailureReason::notPaired:
        return tr(QStringLiteral("syncFailureNotPaired"));
    case SyncFailureReason::peerOffline:
        return tr(QStringLiteral("syncFailurePeerOffline"));
    case SyncFailureReason::noSharedProject:
        return tr(QStringLiteral("syncFailureNoSharedProject"));
    case SyncFailureReason::eligibilityTimeout:
        return tr(QStringLiteral("syncFailureEligibilityTimeout"));
    case SyncFailureReason::networkError:
        return tr(QStringLiteral("syncFailureNetworkError"));
    case SyncFailureReason::unknown:
        // Leaves the switch so that unknown and a value outside the enumerators share the general
        // text.
        break;
    }
    return tr(QStringLiteral("syncFailureUnknown"));
}

} // namespace tovrin
