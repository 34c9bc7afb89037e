/*
 * Gives join states and their error codes a readable text and answers questions about
 * local-network errors. typeName() names the alternative held by the variant, and toString() adds
 * the details of those that have some, using the small helpers for progress and offers.
 * isErrorWith() is the base of both isLocalNetworkError() and the recovery rule, which returns a
 * follow-up state and leaves emitting it to the caller. Nothing here changes a state. A new state
 * type must be added to typeName() to compile, but toString() falls back to the bare name without
 * complaint.
 */
#include "features/project_sharing/presentation/state/join_project_state.h"

#include <array>
#include <type_traits>

namespace tovrin {

namespace {

// Missing progress becomes the word "null", which keeps it distinct from a transfer at its start:
// offset 0 of 128 gives "0/128".
QString joinStateProgressText(const std::optional<DbSyncProgress>& progress) {
    if (!progress) {
        return QStringLiteral("null");
    }
    return QStringLiteral("%1/%2").arg(progress->overallChunkOffset).arg(progress->totalChunks);
}

// Each arg() call fills the lowest marker left, so the calls must keep the order of the markers.
// Address "host", port 5000 and project "p1" give "host:5000, projectId: p1".
QString joinStateOfferText(const QrPayload& payload) {
    return QStringLiteral("%1:%2, projectId: %3").arg(payload.ipAddress).arg(payload.port).arg(payload.projectId);
}

} // namespace

// The number of the code is the index into the table, so the names must stand in the order of the
// enum's values. A new code needs its name at the matching place and a larger array size.
QString joinProjectErrorCodeName(JoinProjectErrorCode code) {
    static const std::array<const char*, 15> names = {
        "invalidCode",     "invalidQr",          "hostNotFound",         "connectionFailed", "syncFailed",
        "syncInterrupted", "networkUnavailable", "networkError",         "codeExpired",      "alreadyJoined",
        "hostUnreachable", "localNetworkDenied", "localNetworkRestored", "networkTimeout",   "connectionRefused"};
    const auto index = static_cast<std::size_t>(code);
    // The bounds test covers values the table does not reach: index 14 gives "connectionRefused",
    // 15 gives "unknown". A negative value would turn into a huge index and end there too.
    return index < names.size() ? QString::fromLatin1(names.at(index)) : QStringLiteral("unknown");
}

QString JoinProjectState::typeName() const {
    return std::visit(
        [](const auto& state) -> QString {
            using S = std::decay_t<decltype(state)>;
            // The chain is resolved at compile time, once for each alternative of the variant, so
            // the order of the branches has no effect on the result.
            if constexpr (std::is_same_v<S, JoinProjectInitial>) {
                return QStringLiteral("JoinProjectInitial");
            } else if constexpr (std::is_same_v<S, JoinProjectValidating>) {
                return QStringLiteral("JoinProjectValidating");
            } else if constexpr (std::is_same_v<S, JoinProjectSearching>) {
                return QStringLiteral("JoinProjectSearching");
            } else if constexpr (std::is_same_v<S, JoinProjectFound>) {
                return QStringLiteral("JoinProjectFound");
            } else if constexpr (std::is_same_v<S, JoinProjectError>) {
                return QStringLiteral("JoinProjectError");
            } else if constexpr (std::is_same_v<S, JoinProjectScanning>) {
                return QStringLiteral("JoinProjectScanning");
            } else if constexpr (std::is_same_v<S, JoinProjectScanningUnavailable>) {
                return QStringLiteral("JoinProjectScanningUnavailable");
            } else if constexpr (std::is_same_v<S, JoinProjectQrValidating>) {
                return QStringLiteral("JoinProjectQrValidating");
            } else if constexpr (std::is_same_v<S, JoinProjectConnecting>) {
                return QStringLiteral("JoinProjectConnecting");
            } else if constexpr (std::is_same_v<S, JoinProjectWaitingApproval>) {
                return QStringLiteral("JoinProjectWaitingApproval");
            } else if constexpr (std::is_same_v<S, JoinProjectSyncing>) {
                return QStringLiteral("JoinProjectSyncing");
            } else if constexpr (std::is_same_v<S, JoinProjectQrComplete>) {
                return QStringLiteral("JoinProjectQrComplete");
            } else if constexpr (std::is_same_v<S, JoinProjectRejected>) {
                return QStringLiteral("JoinProjectRejected");
            } else if constexpr (std::is_same_v<S, JoinProjectInvalidQr>) {
                return QStringLiteral("JoinProjectInvalidQr");
            } else if constexpr (std::is_same_v<S, JoinProjectOwnerDisconnected>) {
                return QStringLiteral("JoinProjectOwnerDisconnected");
            } else if constexpr (std::is_same_v<S, JoinProjectReconnecting>) {
                return QStringLiteral("JoinProjectReconnecting");
            } else if constexpr (std::is_same_v<S, JoinProjectTransferPaused>) {
                return QStringLiteral("JoinProjectTransferPaused");
            } else if constexpr (std::is_same_v<S, JoinProjectCameraPermissionDenied>) {
                return QStringLiteral("JoinProjectCameraPermissionDenied");
            } else {
                // The last branch takes whatever is left, and this check makes sure that it is one
                // type only. A new state without its own branch stops the build instead of getting
                // this name.
                static_assert(std::is_same_v<S, JoinProjectCameraPermissionPermanentlyDenied>);
                return QStringLiteral("JoinProjectCameraPermissionPermanentlyDenied");
            }
        },
        value());
}

QString JoinProjectState::toString() const {
    // Taken once, outside the visit; the lambda may hold it by reference because std::visit runs
    // it before returning.
    const QString name = typeName();
    return std::visit(
        [&name](const auto& state) -> QString {
            using S = std::decay_t<decltype(state)>;
            // Passing the strings to a single arg() call replaces all markers in one pass, so a
            // project name that contains "%1" is printed as it is and not filled in again.
            if constexpr (std::is_same_v<S, JoinProjectFound>) {
                return QStringLiteral("%1(projectId: %2, projectName: %3)")
                    .arg(name, state.inviteCode.projectId, state.inviteCode.projectName);
            } else if constexpr (std::is_same_v<S, JoinProjectError>) {
                return QStringLiteral("%1(%2, %3)").arg(name, joinProjectErrorCodeName(state.errorCode), state.message);
            } else if constexpr (std::is_same_v<S, JoinProjectQrValidating> ||
                                 std::is_same_v<S, JoinProjectWaitingApproval>) {
                return QStringLiteral("%1(%2)").arg(name, joinStateOfferText(state.payload));
            } else if constexpr (std::is_same_v<S, JoinProjectConnecting>) {
                // The two texts go in together and the numbers follow one by one into %3 and %4,
                // so a second attempt out of five ends in "attempt 2 of 5)".
                return QStringLiteral("%1(%2, attempt %3 of %4)")
                    .arg(name, joinStateOfferText(state.payload))
                    .arg(state.attempt)
                    .arg(state.maxAttempts);
            } else if constexpr (std::is_same_v<S, JoinProjectSyncing>) {
                return QStringLiteral("%1(projectId: %2, progress: %3)")
                    .arg(name, state.inviteCode.projectId, joinStateProgressText(state.progress));
            } else if constexpr (std::is_same_v<S, JoinProjectQrComplete>) {
                // count() yields a bare number, so the "ms" in the text is right only as long as
                // the duration is held in milliseconds.
                return QStringLiteral("%1(projectId: %2, rows: %3, duration: %4 ms)")
                    .arg(name, state.projectId)
                    .arg(state.rowCount)
                    .arg(state.duration.count());
            } else if constexpr (std::is_same_v<S, JoinProjectRejected>) {
                return QStringLiteral("%1(%2)").arg(name, state.reason);
            } else if constexpr (std::is_same_v<S, JoinProjectInvalidQr>) {
                return QStringLiteral("%1(%2)").arg(name, state.reason);
            } else if constexpr (std::is_same_v<S, JoinProjectOwnerDisconnected>) {
                return QStringLiteral("%1(%2, progress: %3)")
                    .arg(name, state.reason, joinStateProgressText(state.progress));
            } else if constexpr (std::is_same_v<S, JoinProjectReconnecting>) {
                return QStringLiteral("%1(attempt %2 of %3)").arg(name).arg(state.attempt).arg(state.maxAttempts);
            } else if constexpr (std::is_same_v<S, JoinProjectTransferPaused>) {
                return QStringLiteral("%1(progress: %2)").arg(name, joinStateProgressText(state.progress));
            } else {
                // The rest carry nothing worth showing, or only the typed code.
                return name;
            }
        },
        value());
}

// as() gives a null pointer for any other kind of state, so a state that is no error matches no
// code, and the pointer must be tested before the code is read.
bool JoinProjectState::isErrorWith(JoinProjectErrorCode code) const {
    const auto* error = as<JoinProjectError>();
    return error != nullptr && error->errorCode == code;
}

// Restored counts as well as denied, so a retry after the permission came back may still reuse an
// offer past its expiry.
bool JoinProjectState::isLocalNetworkError() const {
    return isErrorWith(JoinProjectErrorCode::localNetworkDenied) ||
           isErrorWith(JoinProjectErrorCode::localNetworkRestored);
}

// Answers only for the denied error. The result carries the restored code, so a second permission
// change finds nothing to do and returns an empty value. It is still a JoinProjectError, with its
// message replaced: the join does not resume by itself but waits for the next action.
std::optional<JoinProjectState> JoinLocalNetworkRecovery::stateAfterPermissionChange(const JoinProjectState& current,
                                                                                     const QString& grantedMessage) {
    if (!current.isErrorWith(JoinProjectErrorCode::localNetworkDenied)) {
        return std::nullopt;
    }
    return JoinProjectState(JoinProjectError{grantedMessage, JoinProjectErrorCode::localNetworkRestored});
}

} // namespace tovrin
