/*
 * Turns the owner's share dialog states into text, as a bare type name or as a line with the
 * state's main values. Both methods visit the variant with one lambda for each alternative and no
 * catch-all, so a new state does not compile until it is named in both. The small helpers in the
 * anonymous namespace format the parts that several states share: a remaining time, an offer and a
 * transfer's progress. Nothing is kept or changed here, so the methods can be called in any order.
 */
#include "features/project_sharing/presentation/state/share_project_state.h"

#include "core/util/overloaded.h"

#include <variant>

namespace tovrin {

namespace {

// Fractions of a second are cut, not rounded: 59.9 seconds left prints as "59s", and anything
// under one second as "0s".
QString shareStateSeconds(DateTime::Duration duration) {
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + QStringLiteral("s");
}

// The offer without its access code: state texts reach the logs, the code admits a joiner.
QString shareStateOffer(const QrPayload& payload) {
    // Only the address, port, project id and expiry are picked by hand. A field added to QrPayload
    // therefore stays out of this text until someone lists it here, which keeps the rule above
    // intact.
    return QStringLiteral("offer(%1:%2, project: %3, expires: %4)")
        .arg(payload.ipAddress)
        .arg(payload.port)
        .arg(payload.projectId, payload.expiresAt.toIso8601String());
}

// Takes an optional so that both callers fit: the syncing state has a plain DbSyncProgress that
// converts implicitly, while the paused state may have none and then prints "-".
QString shareStateProgress(const std::optional<DbSyncProgress>& progress) {
    if (!progress) {
        return QStringLiteral("-");
    }
    // With an offset of 3, a total of 10 and 1500 rows this gives "3/10 chunks, 1500 rows". The
    // values are printed as received, with no clamping.
    return QStringLiteral("%1/%2 chunks, %3 rows")
        .arg(progress->overallChunkOffset)
        .arg(progress->totalChunks)
        .arg(progress->rows);
}

} // namespace

QString localBlockCauseName(LocalBlockCause cause) {
    // There is no default label, so a compiler that checks enum switches can point out a cause
    // added later without a name.
    switch (cause) {
    case LocalBlockCause::firewallRuleMissing:
        return QStringLiteral("firewallRuleMissing");
    case LocalBlockCause::firewallBlockRule:
        return QStringLiteral("firewallBlockRule");
    case LocalBlockCause::iosLocalNetworkDenied:
        return QStringLiteral("iosLocalNetworkDenied");
    case LocalBlockCause::inboundSilence:
        return QStringLiteral("inboundSilence");
    }
    // Reached only for a value outside the listed causes, such as an integer cast to the enum.
    return QStringLiteral("unknown");
}

QString ShareProjectState::typeName() const {
    return std::visit(
        Overloaded{
            [](const ShareProjectInitial&) { return QStringLiteral("ShareProjectInitial"); },
            [](const ShareProjectGenerating&) { return QStringLiteral("ShareProjectGenerating"); },
            [](const ShareProjectReady&) { return QStringLiteral("ShareProjectReady"); },
            [](const ShareProjectJoinRequested&) { return QStringLiteral("ShareProjectJoinRequested"); },
            [](const ShareProjectSyncing&) { return QStringLiteral("ShareProjectSyncing"); },
            [](const ShareProjectTransferPaused&) { return QStringLiteral("ShareProjectTransferPaused"); },
            [](const ShareProjectJoinerReconnecting&) { return QStringLiteral("ShareProjectJoinerReconnecting"); },
            [](const ShareProjectJoinerDisconnected&) { return QStringLiteral("ShareProjectJoinerDisconnected"); },
            [](const ShareProjectComplete&) { return QStringLiteral("ShareProjectComplete"); },
            [](const ShareProjectError&) { return QStringLiteral("ShareProjectError"); },
        },
        value());
}

// Not a full dump: the joiner's request time, the error's isRetryable and the offer behind a
// running transfer are left out. Two states that compare unequal can therefore print the same
// text, so compare the states and not their strings.
QString ShareProjectState::toString() const {
    return std::visit(
        Overloaded{
            [](const ShareProjectInitial&) { return QStringLiteral("ShareProjectInitial"); },
            [](const ShareProjectGenerating&) { return QStringLiteral("ShareProjectGenerating"); },
            [](const ShareProjectReady& state) {
                // All six values go into one arg call, which replaces the markers in a single
                // pass, so a "%2" inside a rule's name stays as it is. No cause prints "-", and an
                // empty rule list leaves nothing after "rules: ".
                return QStringLiteral("ShareProjectReady(%1, remaining: %2, cause: %3, canRepair: %4, rules: %5, "
                                      "restored: %6)")
                    .arg(shareStateOffer(state.payload), shareStateSeconds(state.timeRemaining),
                         state.localBlockCause ? localBlockCauseName(*state.localBlockCause) : QStringLiteral("-"),
                         state.canRepairBlock ? QStringLiteral("true") : QStringLiteral("false"),
                         state.blockingRules.join(QStringLiteral(", ")),
                         state.restoredAfterSuspension ? QStringLiteral("true") : QStringLiteral("false"));
            },
            [](const ShareProjectJoinRequested& state) {
                return QStringLiteral("ShareProjectJoinRequested(%1, joiner: %2 %3, remaining: %4)")
                    .arg(shareStateOffer(state.payload), state.joinerDeviceId, state.joinerDeviceName,
                         shareStateSeconds(state.timeRemaining));
            },
            [](const ShareProjectSyncing& state) {
                return QStringLiteral("ShareProjectSyncing(%1, joiner: %2 %3)")
                    .arg(shareStateProgress(state.progress), state.joinerDeviceId, state.deviceName);
            },
            [](const ShareProjectTransferPaused& state) {
                // The joiner appears by name alone, because this state carries no device id.
                return QStringLiteral("ShareProjectTransferPaused(%1, joiner: %2)")
                    .arg(shareStateProgress(state.progress), state.deviceName);
            },
            [](const ShareProjectJoinerReconnecting& state) {
                // The second attempt of the default three ends in "attempt 2/3".
                return QStringLiteral("ShareProjectJoinerReconnecting(%1, attempt %2/%3)")
                    .arg(state.deviceName)
                    .arg(state.attempt)
                    .arg(state.maxAttempts);
            },
            [](const ShareProjectJoinerDisconnected& state) {
                return QStringLiteral("ShareProjectJoinerDisconnected(%1, %2, %3)")
                    .arg(state.deviceName, state.projectName, state.reason);
            },
            [](const ShareProjectComplete& state) {
                // The two numbers are filled in first because they cannot contain a marker, and
                // the id and name follow together in one pass. The duration stays in milliseconds
                // here: 2500 prints as "2500 ms".
                return QStringLiteral("ShareProjectComplete(rows: %1, %2 ms, joiner: %3 %4)")
                    .arg(state.rowCount)
                    .arg(state.duration.count())
                    .arg(state.joinerDeviceId, state.deviceName);
            },
            [](const ShareProjectError& state) { return QStringLiteral("ShareProjectError(%1)").arg(state.message); },
        },
        value());
}

} // namespace tovrin
