/*
 * Maps sync status values to log text, and maps failure codes and pairing gate results to the
 * reasons the user sees. No function here keeps state. toString takes the kind from syncStateName
 * and adds that kind's chief fields. A failure reason arrives by one of two routes:
 * syncFailureReasonFor for a code reported by a run, or syncGateFeedbackFor for a gate that held
 * the sync back. The enum switches have no default branch, so a compiler with the matching warning
 * enabled points at an enumerator that was added but not handled.
 */
#include "features/changelog_sync/presentation/state/sync_state.h"

#include "core/util/overloaded.h"

namespace tovrin {

// Gives the enumerator's own spelling, untranslated, as a stable word for logs; the translated
// text for the user comes from syncFailureReasonText.
QString syncFailureReasonName(SyncFailureReason reason) {
    switch (reason) {
    case SyncFailureReason::notPaired:
        return QStringLiteral("notPaired");
    case SyncFailureReason::peerOffline:
        return QStringLiteral("peerOffline");
    case SyncFailureReason::noSharedProject:
        return QStringLiteral("noSharedProject");
    case SyncFailureReason::eligibilityTimeout:
        return QStringLiteral("eligibilityTimeout");
    case SyncFailureReason::networkError:
        return QStringLiteral("networkError");
    case SyncFailureReason::unknown:
        return QStringLiteral("unknown");
    }
    // Reached only by a value outside the enumerators, such as a cast integer; without this return
    // such a value would run off the end of the function.
    return QStringLiteral("unknown");
}

QString syncStateName(const SyncState& state) {
    // The visit must accept each alternative of SyncState, so a kind added to the variant stops
    // this from compiling until it gets a name here.
    return std::visit(Overloaded{
                          [](const SyncIdle&) { return QStringLiteral("SyncIdle"); },
                          [](const SyncInProgress&) { return QStringLiteral("SyncInProgress"); },
                          [](const SyncReceiving&) { return QStringLiteral("SyncReceiving"); },
                          [](const SyncCompleted&) { return QStringLiteral("SyncCompleted"); },
                          [](const SyncFailed&) { return QStringLiteral("SyncFailed"); },
                          [](const SyncFailure&) { return QStringLiteral("SyncFailure"); },
                          [](const SyncRetrying&) { return QStringLiteral("SyncRetrying"); },
                      },
                      state);
}

// Builds "Kind(fields)". A failure with reason peerOffline, no phase and sequence 3 becomes
// "SyncFailure(peerOffline, phase: none, sequence: 3)".
QString toString(const SyncState& state) {
    const auto phaseText = [](const std::optional<SyncPhase>& phase) {
        return phase ? syncPhaseToString(*phase) : QStringLiteral("none");
    };
    // Shared by the running and the failed kind, so both print the phase followed by
    // applied/total, such as 3/10.
    const auto progressText = [](const SyncProgress& progress) {
        return QStringLiteral("%1 %2/%3")
            .arg(syncPhaseToString(progress.phase))
            .arg(progress.applied)
            .arg(progress.total);
    };
    // The lambdas that capture by reference borrow the two helpers above; they run inside this
    // call, so the references stay valid.
    const QString fields = std::visit(
        Overloaded{
            [](const SyncIdle& idle) {
                // The two times and baselineKnown are not printed, so idle states that compare
                // unequal can still give the same line.
                return QStringLiteral("newCount: %1, mutual: %2, pairingPending: %3")
                    .arg(idle.newCount)
                    .arg(idle.hasMutualPairing)
                    .arg(idle.isPairingPending);
            },
            [&](const SyncInProgress& running) { return progressText(running.progress); },
            [](const SyncReceiving& receiving) { return receiving.peerId.value_or(QStringLiteral("unknown peer")); },
            [](const SyncCompleted& done) {
                return QStringLiteral("synced: %1, %2 ms, filesPending: %3")
                    .arg(done.syncedCount)
                    .arg(done.duration.count())
                    .arg(done.filesPending);
            },
            [&](const SyncFailed& failed) {
                return failed.error + QStringLiteral(", ") + progressText(failed.progress);
            },
            [&](const SyncFailure& failure) {
                // The optional message is not printed; the sequence is, because it may be the one
                // field in which two failures differ.
                return syncFailureReasonName(failure.reason) + QStringLiteral(", phase: ") + phaseText(failure.phase) +
                       QStringLiteral(", sequence: ") +
                       (failure.sequence ? QString::number(*failure.sequence) : QStringLiteral("none"));
            },
            [](const SyncRetrying& retrying) {
                // Attempt 2 of 4 after 500 ms for networkError reads "attempt 2/4 in 500 ms,
                // networkError". The optional error and phase are left out.
                return QStringLiteral("attempt %1/%2 in %3 ms, %4")
                    .arg(retrying.attempt)
                    .arg(retrying.maxAttempts)
                    .arg(retrying.delay.count())
                    .arg(syncFailureReasonName(retrying.reason));
            },
        },
        state);
    return syncStateName(state) + QStringLiteral("(") + fields + QStringLiteral(")");
}

// An empty result means there is no reason to show, which differs from the reason unknown: a code
// of unknown still yields a reason.
std::optional<SyncFailureReason> syncFailureReasonFor(std::optional<SyncFailureCode> code) {
    if (!code) {
        return std::nullopt;
    }
    switch (*code) {
    case SyncFailureCode::eligibilityTimeout:
        return SyncFailureReason::eligibilityTimeout;
    case SyncFailureCode::networkError:
        return SyncFailureReason::networkError;
    case SyncFailureCode::notPaired:
        return SyncFailureReason::notPaired;
    case SyncFailureCode::peerOffline:
        return SyncFailureReason::peerOffline;
    case SyncFailureCode::noSharedProject:
        return SyncFailureReason::noSharedProject;
    case SyncFailureCode::unknown:
        return SyncFailureReason::unknown;
    // Listed by itself so that a refusal by the peer is not turned into unknown. The automatic
    // sync path likewise treats this code as a return to idle.
    case SyncFailureCode::accessDenied:
        return std::nullopt;
    }
    return std::nullopt;
}

// Pairs a message with a coarser reason. Several gate results share notPaired, so the message
// alone tells the user which step to take.
SyncGateFeedback syncGateFeedbackFor(SyncPairingGateReason reason) {
    switch (reason) {
    // A project the peer lacks and one it has not announced yet get the same advice, because the
    // user's remedy is the same.
    case SyncPairingGateReason::rejectMissingProject:
    case SyncPairingGateReason::pendingDiscovery:
        return {QStringLiteral("Peer has not announced this project yet. Ask the peer to open the same project and "
                               "retry."),
                SyncFailureReason::noSharedProject};
    case SyncPairingGateReason::rejectOffline:
        return {QStringLiteral("Peer is offline. Bring the peer online and retry."), SyncFailureReason::peerOffline};
    case SyncPairingGateReason::rejectNotPinnedPeer:
        return {QStringLiteral("This peer is not your active pair. Open Synced devices and pair this peer first."),
                SyncFailureReason::notPaired};
    case SyncPairingGateReason::rejectRemotePinnedMismatch:
        return {QStringLiteral("Peer is currently pinned to another device. Re-open Synced devices on both sides and "
                               "pair again."),
                SyncFailureReason::notPaired};
    case SyncPairingGateReason::rejectMissingLocalDeviceId:
        return {QStringLiteral("Local device identity is not ready yet. Re-open Synced devices and retry."),
                SyncFailureReason::notPaired};
    // Both pending results ask the user to wait rather than pair again, although the reason is
    // still notPaired.
    case SyncPairingGateReason::pendingRetention:
    case SyncPairingGateReason::pendingGrace:
        return {QStringLiteral("Pairing update is still propagating. Wait a moment and retry sync."),
                SyncFailureReason::notPaired};
    // A ready gate does not hold a sync back, so these values have no advice of their own and
    // share the fallback below with values outside the enumerators.
    case SyncPairingGateReason::readyMutual:
    case SyncPairingGateReason::readySoftGrace:
        break;
    }
    return {QStringLiteral("Sync gate was blocked in an unexpected state."), SyncFailureReason::unknown};
}

} // namespace tovrin
