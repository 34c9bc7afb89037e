/*
 * Translates one transfer event into the next state of the share dialog, or into nothing when the
 * state should stay as it is. It keeps no record of the transfer: the offer, the current state and
 * the joiner's details come in with each call, and the caller emits the result. States that
 * display the offer are produced only while one exists, so a late event after cleanup does not
 * bring back an old one.
 */
#include "features/project_sharing/presentation/state/share_project_event_handler.h"

#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/json.h"
#include "core/util/overloaded.h"
#include "core/util/wall_clock.h"

#include <variant>

namespace tovrin {

// Logs under the cubit's own tag, so events and the state changes they cause can be read together.
// The clock is used without a null check once a joiner asks to join.
ShareProjectEventHandler::ShareProjectEventHandler(std::shared_ptr<const WallClock> wallClock)
    : m_wallClock(std::move(wallClock)), m_log(AppLogger::tag(QStringLiteral("ShareProjectCubit"))) {}

// Lists each event type without a catch-all, so adding a type to the variant breaks the build here
// until it gets a name.
QString ShareProjectEventHandler::eventTypeName(const InitialSyncEvent& event) {
    return std::visit(
        Overloaded{
            [](const ConnectionRetryingEvent&) { return QStringLiteral("ConnectionRetryingEvent"); },
            [](const ConnectionEstablishedEvent&) { return QStringLiteral("ConnectionEstablishedEvent"); },
            [](const ConnectionTimeoutEvent&) { return QStringLiteral("ConnectionTimeoutEvent"); },
            [](const JoinAcceptedEvent&) { return QStringLiteral("JoinAcceptedEvent"); },
            [](const JoinRejectedEvent&) { return QStringLiteral("JoinRejectedEvent"); },
            [](const ChunkProgressEvent&) { return QStringLiteral("ChunkProgressEvent"); },
            [](const SyncCompleteEvent&) { return QStringLiteral("SyncCompleteEvent"); },
            [](const SyncErrorEvent&) { return QStringLiteral("SyncErrorEvent"); },
            [](const ReconnectingEvent&) { return QStringLiteral("ReconnectingEvent"); },
            [](const TransferPausedEvent&) { return QStringLiteral("TransferPausedEvent"); },
            [](const TransferResumedEvent&) { return QStringLiteral("TransferResumedEvent"); },
            [](const OwnerDisconnectedEvent&) { return QStringLiteral("OwnerDisconnectedEvent"); },
            [](const JoinerRequestedEvent&) { return QStringLiteral("JoinerRequestedEvent"); },
            [](const SyncStartedEvent&) { return QStringLiteral("SyncStartedEvent"); },
            [](const JoinerDisconnectedEvent&) { return QStringLiteral("JoinerDisconnectedEvent"); },
        },
        event);
}

// An empty result means "keep the current state". Event types without a branch of their own end in
// the catch-all and give that result; SyncCompleteEvent is among them, because the cubit takes it
// out beforehand and runs the completion instead.
std::optional<ShareProjectState>
ShareProjectEventHandler::handle(const std::optional<QrPayload>& offer, const ShareProjectState& current,
                                 const InitialSyncEvent& event, const std::optional<QString>& joinerId,
                                 const QString& projectName, const QString& joinerName) const {
    m_log->d(QStringLiteral("Received event: ") + eventTypeName(event));
    using Result = std::optional<ShareProjectState>;
    return std::visit(
        Overloaded{
            [&](const JoinerRequestedEvent& requested) -> Result {
                if (!offer) {
                    return std::nullopt;
                }
                // The remaining time is computed at the moment of the request; the cubit's
                // countdown tick refreshes it from then on.
                return ShareProjectJoinRequested{*offer, requested.deviceId, requested.deviceName, requested.time,
                                                 offer->timeRemaining(m_wallClock->now())};
            },
            [&](const SyncStartedEvent& started) -> Result {
                m_log->i(QStringLiteral("Sync started"),
                         Json{{"totalChunks", started.totalChunks}, {"rowCount", started.rows}});
                // Only logged: the dialog changes with the first ChunkProgressEvent, which brings
                // a progress to show.
                return std::nullopt;
            },
            [&](const ChunkProgressEvent& chunk) -> Result {
                if (!offer) {
                    return std::nullopt;
                }
                // The id is an empty string if no join request was recorded before this chunk; the
                // name then is the fallback the caller passed in.
                return ShareProjectSyncing{*offer, chunk.progress, joinerId.value_or(QString()), joinerName};
            },
            [&](const TransferPausedEvent&) -> Result {
                m_log->i(QStringLiteral("Transfer paused (background)"));
                if (!offer) {
                    return std::nullopt;
                }
                // The pause event carries no progress, so it is taken from the state being
                // replaced. Paused at 40 of 100 chunks, the dialog keeps showing that progress;
                // paused before the first chunk, it has none.
                std::optional<DbSyncProgress> progress;
                if (const auto* syncing = current.as<ShareProjectSyncing>()) {
                    progress = syncing->progress;
                }
                return ShareProjectTransferPaused{*offer, progress, joinerName};
            },
            [&](const TransferResumedEvent&) -> Result {
                m_log->i(QStringLiteral("Transfer resumed (foreground)"));
                // The paused state stays until the next chunk arrives and replaces it with a
                // syncing state.
                return std::nullopt;
            },
            [&](const ReconnectingEvent& reconnecting) -> Result {
                m_log->i(QStringLiteral("Joiner reconnecting"),
                         Json{{"attempt", reconnecting.attempt}, {"max", reconnecting.maxAttempts}});
                if (!offer) {
                    return std::nullopt;
                }
                return ShareProjectJoinerReconnecting{*offer, joinerName, reconnecting.attempt,
                                                      ShareProjectJoinerReconnecting::kMaxAttempts};
            },
            [&](const JoinerDisconnectedEvent& disconnected) -> Result {
                m_log->w(QStringLiteral("Joiner disconnected"), Json{{"reason", disconnected.reason}});
                // Needs no offer, as this state carries only names and the reason, so a disconnect
                // is reported even after the offer was dropped.
                return ShareProjectJoinerDisconnected{joinerName, projectName, disconnected.reason};
            },
            [&](const SyncErrorEvent& failed) -> Result {
                // The log prefers the underlying error and falls back to the message, while the
                // state below always gets the message.
                m_log->e(QStringLiteral("Sync error"), Json::object(), LogError(failed.error.value_or(failed.message)));
                return ShareProjectError{failed.message, true};
            },
            [](const auto&) -> Result { return std::nullopt; },
        },
        event);
}

} // namespace tovrin
