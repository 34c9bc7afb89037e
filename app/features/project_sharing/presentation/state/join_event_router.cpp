/*
 * Translates each event of the initial sync stream into a join state, a timer change or an update
 * of the attempt's data. route() logs the event and passes it to one handler method, which often
 * reads the current state first, so that late or repeated events don't replace a newer screen. The
 * attempt data lives in JoinSyncStreamHandler and carries the offer, the invite code and the last
 * progress from one event to later ones. The static helpers at the end turn error texts and
 * rejection reasons into codes and messages.
 */
#include "features/project_sharing/presentation/state/join_event_router.h"

#include "core/shared/logger/tagged_logger.h"
#include "core/util/json.h"
#include "core/util/translations.h"
#include "core/util/wall_clock.h"
#include "features/project_sharing/domain/entities/join_rejection_reason.h"
#include "features/project_sharing/presentation/state/join_sync_stream_handler.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdlib>
#include <type_traits>

namespace tovrin {

namespace {

// The operating-system error numbers a failed dial reports (Linux, and the numbers of Apple systems).
constexpr qint64 kJoinRouterEtimedoutApple = 60;
// The Apple and Linux numbers don't overlap, so codeForOsError can hold both sets in one switch
// without knowing which system reported the error.
constexpr qint64 kJoinRouterEhostdownApple = 64;
constexpr qint64 kJoinRouterEhostunreachApple = 65;
constexpr qint64 kJoinRouterEnetunreachLinux = 101;
constexpr qint64 kJoinRouterEtimedoutLinux = 110;
constexpr qint64 kJoinRouterEconnrefusedLinux = 111;
constexpr qint64 kJoinRouterEhostunreachLinux = 113;

// onSyncError compares this with the whole error text, so the match is exact and a longer text
// containing it doesn't count.
const char* const kJoinRouterChunkReceiveTimeout = "Chunk receive timeout";

// Takes a translation key, not a finished text; the lookup happens here.
JoinProjectState joinRouterError(const QString& key, JoinProjectErrorCode code) {
    return JoinProjectError{tr(key), code};
}

} // namespace

// The stream handler is held by reference, so it must outlive the router.
JoinEventRouter::JoinEventRouter(JoinSyncStreamHandler& handler, Emit emit, ReadState readState,
                                 std::shared_ptr<const WallClock> wallClock, std::shared_ptr<TaggedLogger> log)
    : m_handler(handler), m_emit(std::move(emit)), m_readState(std::move(readState)), m_wallClock(std::move(wallClock)),
      m_log(std::move(log)) {}

QString JoinEventRouter::eventName(const InitialSyncEvent& event) {
    return std::visit(
        [](const auto& value) -> QString {
            using E = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<E, ConnectionRetryingEvent>) {
                return QStringLiteral("ConnectionRetryingEvent");
            } else if constexpr (std::is_same_v<E, ConnectionEstablishedEvent>) {
                return QStringLiteral("ConnectionEstablishedEvent");
            } else if constexpr (std::is_same_v<E, ConnectionTimeoutEvent>) {
                return QStringLiteral("ConnectionTimeoutEvent");
            } else if constexpr (std::is_same_v<E, JoinAcceptedEvent>) {
                return QStringLiteral("JoinAcceptedEvent");
            } else if constexpr (std::is_same_v<E, JoinRejectedEvent>) {
                return QStringLiteral("JoinRejectedEvent");
            } else if constexpr (std::is_same_v<E, ChunkProgressEvent>) {
                return QStringLiteral("ChunkProgressEvent");
            } else if constexpr (std::is_same_v<E, SyncCompleteEvent>) {
                return QStringLiteral("SyncCompleteEvent");
            } else if constexpr (std::is_same_v<E, SyncErrorEvent>) {
                return QStringLiteral("SyncErrorEvent");
            } else if constexpr (std::is_same_v<E, ReconnectingEvent>) {
                return QStringLiteral("ReconnectingEvent");
            } else if constexpr (std::is_same_v<E, TransferPausedEvent>) {
                return QStringLiteral("TransferPausedEvent");
            } else if constexpr (std::is_same_v<E, TransferResumedEvent>) {
                return QStringLiteral("TransferResumedEvent");
            } else if constexpr (std::is_same_v<E, OwnerDisconnectedEvent>) {
                return QStringLiteral("OwnerDisconnectedEvent");
            } else if constexpr (std::is_same_v<E, JoinerRequestedEvent>) {
                return QStringLiteral("JoinerRequestedEvent");
            } else if constexpr (std::is_same_v<E, SyncStartedEvent>) {
                return QStringLiteral("SyncStartedEvent");
            } else {
                // A new event type added to the variant fails to compile here until it gets a name
                // of its own, instead of being logged under the wrong one.
                static_assert(std::is_same_v<E, JoinerDisconnectedEvent>);
                return QStringLiteral("JoinerDisconnectedEvent");
            }
        },
        event);
}

void JoinEventRouter::route(const InitialSyncEvent& event) {
    m_log->d(QStringLiteral("Received sync event: ") + eventName(event));
    std::visit(
        [this](const auto& value) {
            using E = std::decay_t<decltype(value)>;
            // Unlike in eventName, this chain has no final else: an event type without a branch
            // compiles and is only logged.
            if constexpr (std::is_same_v<E, ConnectionRetryingEvent>) {
                onRetrying(value);
            } else if constexpr (std::is_same_v<E, ConnectionEstablishedEvent>) {
                onEstablished();
            } else if constexpr (std::is_same_v<E, ConnectionTimeoutEvent>) {
                onConnectTimeout();
            } else if constexpr (std::is_same_v<E, JoinAcceptedEvent>) {
                onAccepted(value);
            } else if constexpr (std::is_same_v<E, JoinRejectedEvent>) {
                onRejected(value);
            } else if constexpr (std::is_same_v<E, ChunkProgressEvent>) {
                onProgress(value);
            } else if constexpr (std::is_same_v<E, TransferPausedEvent>) {
                onPaused();
            } else if constexpr (std::is_same_v<E, TransferResumedEvent>) {
                onResumed();
            } else if constexpr (std::is_same_v<E, ReconnectingEvent>) {
                onReconnecting(value);
            } else if constexpr (std::is_same_v<E, OwnerDisconnectedEvent>) {
                onOwnerDisconnected(value);
            } else if constexpr (std::is_same_v<E, SyncErrorEvent>) {
                onSyncError(value);
            } else if constexpr (std::is_same_v<E, SyncCompleteEvent>) {
                onSyncComplete(value);
            }
            // The owner's events never reach a joiner.
        },
        event);
}

void JoinEventRouter::onRetrying(const ConnectionRetryingEvent& event) {
    m_log->i(QStringLiteral("Retrying initial connect"), Json{{"attempt", event.attempt}, {"max", event.maxAttempts}});
    // The connecting state needs the offer, so without one the retry is logged and the screen
    // stays as it is.
    if (const auto& offer = m_handler.attempt().offer) {
        m_emit(JoinProjectConnecting{*offer, event.attempt, 3});
    }
}

void JoinEventRouter::onEstablished() {
    // The connection timer has done its job once the link is up; left running, it could still fire
    // while the owner is deciding.
    m_handler.cancelConnectionTimer();
    m_log->i(QStringLiteral("Connection established, waiting for owner approval"));
    if (const auto& offer = m_handler.attempt().offer) {
        m_emit(JoinProjectWaitingApproval{*offer});
        // Started only together with the waiting state, so no approval wait runs when there is no
        // offer to show.
        m_handler.startApprovalTimer();
    }
}

void JoinEventRouter::onConnectTimeout() {
    m_handler.cancelConnectionTimer();
    m_log->w(QStringLiteral("Connection timeout after all retry attempts"));
    m_emit(joinRouterError(QStringLiteral("joinErrorNetworkTimeout"), JoinProjectErrorCode::networkTimeout));
}

void JoinEventRouter::onAccepted(const JoinAcceptedEvent& event) {
    // Comes before the duplicate check, so a repeated acceptance also leaves no approval timer
    // running.
    m_handler.cancelApprovalTimer();
    const JoinProjectState current = m_readState();
    // A second acceptance during or after the transfer would otherwise take the user back to the
    // confirmation screen.
    if (current.is<JoinProjectSyncing>() || current.is<JoinProjectQrComplete>()) {
        m_log->w(QStringLiteral("Ignoring duplicate JoinAcceptedEvent — already syncing"));
        return;
    }
    m_log->i(QStringLiteral("Join accepted - showing project found"));
    // Stored before the state is emitted, since later events depend on it: onResumed, for one, can
    // rebuild the syncing state only if acceptedInviteCode is set.
    JoinAttemptData& attempt = m_handler.attempt();
    attempt.ownerDeviceName = event.ownerDeviceName;
    attempt.ownerDeviceId = event.ownerDeviceId;
    attempt.projectId = event.inviteCode.projectId;
    attempt.acceptedInviteCode = event.inviteCode;
    // Whatever follows waits until the user confirms the project.
    m_handler.pauseEvents();
    m_emit(JoinProjectFound{event.inviteCode});
}

void JoinEventRouter::onRejected(const JoinRejectedEvent& event) {
    m_handler.cancelApprovalTimer();
    const JoinProjectState current = m_readState();
    const Json data{{"reason", event.reason}, {"message", jsonOrNull(event.message)}};
    // A rejection matters only while an answer is still awaited. Once the project was found, is
    // being transferred or is complete, or a rejection or error is already shown, a late one must
    // not replace that state.
    if (current.is<JoinProjectFound>() || current.is<JoinProjectSyncing>() || current.is<JoinProjectQrComplete>() ||
        current.is<JoinProjectRejected>() || current.is<JoinProjectInvalidQr>() || current.is<JoinProjectError>()) {
        Json stale = data;
        stale["state"] = current.typeName();
        m_log->w(QStringLiteral("Ignoring stale JoinRejectedEvent — already past acceptance"), stale);
        return;
    }
    m_log->w(QStringLiteral("Join rejected"), data);
    m_emit(JoinProjectRejected{event.reason, messageForRejection(m_qrClockSkew, event.message, event.reason), true});
}

void JoinEventRouter::onProgress(const ChunkProgressEvent& event) {
    JoinAttemptData& attempt = m_handler.attempt();
    // Saved before the state check, so progress that arrives outside the syncing state is still
    // there for the paused, reconnecting and disconnected states and for onResumed.
    attempt.lastProgress = event.progress;
    const JoinProjectState current = m_readState();
    const auto* syncing = current.as<JoinProjectSyncing>();
    if (syncing == nullptr) {
        return;
    }
    const DateTime now = m_wallClock->now();
    // The first progress handled in the syncing state marks the start of the transfer; later ones
    // leave it alone. The completion measures its minimum display time from this moment.
    if (!attempt.syncStartTime) {
        attempt.syncStartTime = now;
    }
    const DbSyncProgress& progress = event.progress;
    // With 8 chunks, offset 8 is finished and 7 is not. The test for at least one chunk keeps an
    // unknown total from passing, since offset 0 of 0 would otherwise count as finished.
    const bool finished = progress.totalChunks >= 1 && progress.overallChunkOffset >= progress.totalChunks;
    // Limits how often the screen is updated. The final progress skips the limit so the display
    // can reach its end, and the first one passes because no earlier time is stored. A skipped
    // update isn't lost, as lastProgress already holds it.
    if (!finished && m_lastProgressEmittedAt && now.difference(*m_lastProgressEmittedAt) < kProgressInterval) {
        return;
    }
    // Set only when a state is emitted, so the interval runs from the last update shown. Setting
    // it for skipped events too would let a fast stream hold back every update until the end.
    m_lastProgressEmittedAt = now;
    // The invite code is carried over from the current state; a progress event brings only the
    // numbers.
    m_emit(JoinProjectSyncing{syncing->inviteCode, progress});
}

void JoinEventRouter::onPaused() {
    m_log->i(QStringLiteral("Owner paused transfer"));
    // The last progress may be missing if the pause comes before any chunk was reported.
    m_emit(JoinProjectTransferPaused{m_handler.attempt().lastProgress});
}

void JoinEventRouter::onResumed() {
    m_log->i(QStringLiteral("Owner resumed transfer"));
    const JoinProjectState current = m_readState();
    const JoinAttemptData& attempt = m_handler.attempt();
    // Resuming only makes sense from a paused or reconnecting screen, and the syncing state needs
    // both an invite code and a progress value. If one is missing the event is only logged, and
    // the optionals are not dereferenced.
    if ((current.is<JoinProjectTransferPaused>() || current.is<JoinProjectReconnecting>()) &&
        attempt.acceptedInviteCode && attempt.lastProgress) {
        m_emit(JoinProjectSyncing{*attempt.acceptedInviteCode, *attempt.lastProgress});
    }
}

void JoinEventRouter::onReconnecting(const ReconnectingEvent& event) {
    m_log->i(QStringLiteral("Reconnecting to owner"), Json{{"attempt", event.attempt}, {"max", event.maxAttempts}});
    m_emit(JoinProjectReconnecting{event.attempt, 3, m_handler.attempt().lastProgress});
}

void JoinEventRouter::onOwnerDisconnected(const OwnerDisconnectedEvent& event) {
    const JoinProjectState current = m_readState();
    // The flag is checked besides the state because completion takes time: until its steps and the
    // minimum display have passed, the state can still be syncing although all data has arrived. A
    // disconnect in that gap is no failure.
    if (m_handler.attempt().syncComplete || current.is<JoinProjectQrComplete>()) {
        m_log->i(QStringLiteral("Ignoring expected owner disconnect after sync complete"));
        return;
    }
    // Nobody will answer now: a running approval wait would only replace this state later.
    m_handler.cancelApprovalTimer();
    // Before an acceptance there is no transfer to report on, so the user sees an expired-wait
    // error instead of the disconnected state with its progress.
    if (current.is<JoinProjectWaitingApproval>() || current.is<JoinProjectConnecting>()) {
        m_log->w(QStringLiteral("Owner disconnected while waiting — session likely expired"));
        m_emit(joinRouterError(QStringLiteral("waitingTimeExpired"), JoinProjectErrorCode::connectionFailed));
        return;
    }
    m_log->w(QStringLiteral("Owner disconnected"), Json{{"reason", event.reason}});
    m_emit(JoinProjectOwnerDisconnected{event.reason, m_handler.attempt().lastProgress});
}

void JoinEventRouter::onSyncError(const SyncErrorEvent& event) {
    // The join has failed: neither timer may replace the error shown.
    m_handler.cancelConnectionTimer();
    m_handler.cancelApprovalTimer();
    const JoinProjectErrorCode code = mapErrorToCode(event.error);
    const QString errorText = event.error.value_or(QString());
    if (code == JoinProjectErrorCode::localNetworkDenied) {
        m_log->w(QStringLiteral("Join failed — Local Network access is off"), Json{{"error", errorText}});
    } else {
        m_log->e(QStringLiteral("Sync error"), Json{{"message", event.message}}, LogError(errorText));
    }
    QString message;
    // Checked before the code, since this text holds no errno and would map to syncFailed, which
    // falls back to the event's own message. The emitted error keeps that syncFailed code and only
    // gets the more precise text.
    if (event.error && *event.error == QLatin1String(kJoinRouterChunkReceiveTimeout)) {
        message = tr(QStringLiteral("syncErrorDataTransferTimeout"));
    } else {
        switch (code) {
        case JoinProjectErrorCode::localNetworkDenied:
            message = tr(QStringLiteral("localNetworkDeniedJoinMessage"));
            break;
        case JoinProjectErrorCode::hostUnreachable:
            message = tr(QStringLiteral("joinErrorHostUnreachable"));
            break;
        case JoinProjectErrorCode::networkTimeout:
            message = tr(QStringLiteral("joinErrorNetworkTimeout"));
            break;
        case JoinProjectErrorCode::connectionRefused:
            message = tr(QStringLiteral("joinErrorConnectionRefused"));
            break;
        // Codes without a text of their own, syncFailed among them, show the message that came
        // with the event.
        default:
            message = event.message;
            break;
        }
    }
    m_emit(JoinProjectError{message, code});
}

void JoinEventRouter::onSyncComplete(const SyncCompleteEvent& event) {
    const JoinProjectState current = m_readState();
    JoinAttemptData& attempt = m_handler.attempt();
    if (current.is<JoinProjectQrComplete>() || attempt.syncComplete) {
        m_log->w(QStringLiteral("Ignoring duplicate SyncCompleteEvent — already complete"));
        return;
    }
    // Set before completeJoin starts, so a repeated completion or an owner disconnect that arrives
    // while the completion is still running is recognised and ignored.
    attempt.syncComplete = true;
    m_log->i(QStringLiteral("Initial sync completed"),
             Json{{"rowCount", event.rows},
                  {"duration", std::chrono::duration_cast<std::chrono::seconds>(event.duration).count()}});
    m_handler.completeJoin(event);
}

JoinProjectErrorCode JoinEventRouter::mapErrorToCode(const std::optional<QString>& error) {
    // An error without text can't hold a number, so it gets the general code. Otherwise the text
    // is parsed first: "errno = 113" gives 113, which codeForOsError maps to hostUnreachable.
    if (!error) {
        return JoinProjectErrorCode::syncFailed;
    }
    return codeForOsError(osErrorNumber(*error));
}

JoinProjectErrorCode JoinEventRouter::codeForOsError(std::optional<qint64> osError) {
    if (!osError) {
        return JoinProjectErrorCode::syncFailed;
    }
    switch (*osError) {
    case kJoinRouterEtimedoutApple:
    case kJoinRouterEtimedoutLinux:
        return JoinProjectErrorCode::networkTimeout;
    case kJoinRouterEhostdownApple:
    case kJoinRouterEhostunreachApple:
    case kJoinRouterEnetunreachLinux:
    case kJoinRouterEhostunreachLinux:
        return JoinProjectErrorCode::hostUnreachable;
    case kJoinRouterEconnrefusedLinux:
        return JoinProjectErrorCode::connectionRefused;
    // An unlisted number is treated like a missing one, so callers get a usable code in both
    // cases.
    default:
        return JoinProjectErrorCode::syncFailed;
    }
}

std::optional<qint64> JoinEventRouter::osErrorNumber(const QString& text) {
    // Static, so the pattern is built on the first call and reused. The spacing must match
    // exactly: "errno = 111" yields 111, while "errno=111" yields nothing. With several numbers in
    // the text, the first match counts.
    static const QRegularExpression pattern(QStringLiteral("errno = (\\d+)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 number = match.captured(1).toLongLong(&ok);
    // The pattern accepts a digit run of any length, so one too large for 64 bits matches but
    // fails to convert; it is treated as no number.
    if (!ok) {
        return std::nullopt;
    }
    return number;
}

std::optional<QString> JoinEventRouter::messageForRejection(const std::optional<DateTime::Duration>& skew,
                                                            const std::optional<QString>& message,
                                                            const QString& reason) {
    // Only an expired code gets a text built here. For other reasons the owner's message is passed
    // on unchanged, and it may be absent.
    if (JoinRejectionReason::fromCode(reason) != JoinRejectionReason::expired) {
        return message;
    }
    QString text = tr(QStringLiteral("qrCodeHasExpired"));
    // The hint goes on a second line, and only if the measured clock difference is large enough to
    // explain the expiry; otherwise the plain expiry text stands alone.
    if (const std::optional<qint64> hours = clockSkewHintHours(skew)) {
        text += QLatin1Char('\n') +
                tr(QStringLiteral("clockSkewHint"), {{QStringLiteral("hours"), QString::number(*hours)}});
    }
    return text;
}

std::optional<qint64> JoinEventRouter::clockSkewHintHours(const std::optional<DateTime::Duration>& skew) {
    if (!skew) {
        return std::nullopt;
    }
    // The sign is dropped, so a clock that runs ahead and one that runs behind by the same amount
    // give the same hint.
    const DateTime::Duration magnitude = skew->count() < 0 ? -*skew : *skew;
    // A difference exactly equal to the tolerance still counts as normal and gives no hint.
    if (magnitude <= kClockSkewTolerance) {
        return std::nullopt;
    }
    // Seconds are cut off first, then the minutes are rounded to the nearest hour with halves
    // going up. Past the tolerance, 90 minutes is 1.5 and gives 2, while 89 minutes 59 seconds
    // becomes 89 minutes and gives 1.
    const qint64 minutes = std::chrono::duration_cast<std::chrono::minutes>(magnitude).count();
    return static_cast<qint64>(std::llround(static_cast<double>(minutes) / 60.0));
}

QString JoinEventRouter::titleKeyForRejection(const QString& reason) {
    // Returns a translation key that the caller still has to look up. The expiry test is the same
    // as in messageForRejection, so title and message agree on which rejections count as expired.
    return JoinRejectionReason::fromCode(reason) == JoinRejectionReason::expired
               ? QStringLiteral("qrExpired")
               : QStringLiteral("unableToConnectTitle");
}

} // namespace tovrin
