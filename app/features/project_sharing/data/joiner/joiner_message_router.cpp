/*
 * Parses the owner's sync messages and hands them on by type: database chunks, file chunks and
 * their completions go to the chunk processor, while acceptance, rejection, pause, resume, stop
 * and ping are handled here. The handlers share their state through the session, whose flags
 * decide what a later message may still do, and report to the outside by raising events on it.
 * Slow work, such as storing the pairing key or preparing the import, runs in detached coroutines
 * so that the handler returns at once. A refused acceptance and a stop by the owner both end
 * through the processor's endJoinAfterFailure.
 */
#include "features/project_sharing/data/joiner/joiner_message_router.h"

#include "core/domain/services/sync/sync_session_key_store.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"
#include "core/util/wall_clock.h"
#include "features/project_sharing/data/joiner/joiner_chunk_processor.h"
#include "features/project_sharing/domain/entities/sharing_payloads.h"
#include "features/project_sharing/domain/services/database_import_service.h"
#include "features/project_sharing/domain/services/sharing_message_dispatcher.h"

#include <QByteArray>

namespace tovrin {

JoinerMessageRouter::JoinerMessageRouter(std::shared_ptr<JoinerSyncSession> session,
                                         std::shared_ptr<DatabaseImportService> import,
                                         std::shared_ptr<JoinerChunkProcessor> processor,
                                         std::shared_ptr<SyncSessionKeyStore> keys,
                                         std::shared_ptr<const WallClock> wallClock, std::shared_ptr<TaggedLogger> log)
    : m_session(std::move(session)), m_import(std::move(import)), m_processor(std::move(processor)),
      m_keys(std::move(keys)), m_wallClock(std::move(wallClock)), m_log(std::move(log)) {}

JoinerMessageRouter::~JoinerMessageRouter() = default;

// Builds the handler table on first use and keeps it. It can't be built in the constructor,
// because weak_from_this() yields an empty pointer until a shared_ptr owns the router.
const SharingMessageDispatcher& JoinerMessageRouter::dispatcher() {
    if (m_dispatcher) {
        return *m_dispatcher;
    }
    // The router owns the dispatcher, so a shared_ptr captured in its handlers would form a cycle
    // and keep the router alive for ever. With a weak one, a message that arrives after the router
    // is gone does nothing.
    const std::weak_ptr<JoinerMessageRouter> weak = weak_from_this();
    const auto own = [weak](void (JoinerMessageRouter::*handler)(const WsSyncMessage&)) {
        return [weak, handler](const WsSyncMessage& message) {
            if (const auto self = weak.lock()) {
                ((*self).*handler)(message);
            }
        };
    };
    // Captured weakly as well, so the table doesn't prolong the processor's life; its messages are
    // dropped once it is gone.
    const std::weak_ptr<JoinerChunkProcessor> weakProcessor = m_processor;
    const auto chunks = [weakProcessor](void (JoinerChunkProcessor::*handler)(const WsSyncMessage&)) {
        return [weakProcessor, handler](const WsSyncMessage& message) {
            if (const auto processor = weakProcessor.lock()) {
                ((*processor).*handler)(message);
            }
        };
    };
    QHash<QString, SharingMessageDispatcher::Handler> handlers;
    handlers.insert(QString::fromLatin1(sharing_type::joinAccepted), own(&JoinerMessageRouter::handleJoinAccepted));
    handlers.insert(QString::fromLatin1(sharing_type::joinRejected), own(&JoinerMessageRouter::handleJoinRejected));
    handlers.insert(QString::fromLatin1(sharing_type::dbSyncChunk), chunks(&JoinerChunkProcessor::handleDbChunk));
    handlers.insert(QString::fromLatin1(sharing_type::dbSyncComplete),
                    chunks(&JoinerChunkProcessor::handleSyncComplete));
    handlers.insert(QString::fromLatin1(sharing_type::transferPause), own(&JoinerMessageRouter::handleTransferPause));
    handlers.insert(QString::fromLatin1(sharing_type::transferResume), own(&JoinerMessageRouter::handleTransferResume));
    handlers.insert(QString::fromLatin1(sharing_type::transferStopped),
                    own(&JoinerMessageRouter::handleTransferStopped));
    handlers.insert(QString::fromLatin1(sharing_type::resumeAccepted), own(&JoinerMessageRouter::handleResumeAccepted));
    handlers.insert(QString::fromLatin1(sharing_type::fileBegin), chunks(&JoinerChunkProcessor::handleFileBegin));
    handlers.insert(QString::fromLatin1(sharing_type::fileChunk), chunks(&JoinerChunkProcessor::handleFileChunk));
    handlers.insert(QString::fromLatin1(sharing_type::filesComplete),
                    chunks(&JoinerChunkProcessor::handleFilesComplete));
    handlers.insert(QString::fromLatin1(sharing_type::ping), own(&JoinerMessageRouter::handlePing));
    m_dispatcher = std::make_unique<SharingMessageDispatcher>(m_log, std::move(handlers));
    return *m_dispatcher;
}

// Exceptions thrown while parsing or inside a handler end here as a log entry, so one bad message
// doesn't reach the caller as an error. Failures in detached coroutines after they have suspended
// don't pass through this catch and must be dealt with there.
void JoinerMessageRouter::handleMessage(const QString& text) {
    try {
        dispatcher().handleText(text, m_wallClock->now());
    } catch (...) {
        m_log->e(QStringLiteral("Failed to parse message"), Json{}, LogError(std::current_exception()));
    }
}

// The error event is raised before the teardown starts, so listeners learn the reason first. The
// caller must return straight after, since the teardown runs detached.
void JoinerMessageRouter::refuseJoin(const QString& message, const QString& error) {
    m_log->e(message, Json{}, LogError(error));
    m_session->raise(SyncErrorEvent{message, error});
    detach(m_processor->endJoinAfterFailure(), QStringLiteral("joiner refused acceptance"));
}

// Works in a fixed order: claim the acceptance, log it, check it, announce it, then prepare the
// import. Nothing is stored or announced until the payload and the key have passed their checks.
void JoinerMessageRouter::handleJoinAccepted(const WsSyncMessage& message) {
    const Json* payload = message.payload();
    if (payload == nullptr) {
        return;
    }
    if (m_session->accepted) {
        m_log->w(QStringLiteral("Ignoring duplicate join_accepted message"));
        return;
    }
    // Set before the payload is checked, so after an invalid acceptance a second one is ignored as
    // a duplicate. A message without a payload returns earlier and leaves the flag unset.
    m_session->accepted = true;
    // The pairing key is never written to a log.
    Json logged = Json::object();
    for (auto entry = payload->begin(); entry != payload->end(); ++entry) {
        if (entry.key() != "pair_key") {
            logged[entry.key()] = entry.value();
        }
    }
    m_log->i(QStringLiteral("Join accepted"), logged);

    JoinAcceptedPayload accepted;
    try {
        accepted = JoinAcceptedPayload::read(*payload);
    } catch (const std::exception& error) {
        refuseJoin(QStringLiteral("Invalid join_accepted message"), QString::fromUtf8(error.what()));
        return;
    }
    // Stays empty when the acceptance carries no key. That is allowed: the join goes on and
    // nothing is stored.
    std::optional<QByteArray> key;
    if (accepted.pairKey) {
        // The abort option makes a character outside the base64 alphabet fail the decoding; by
        // default Qt would skip it and return other bytes.
        const auto decoded =
            QByteArray::fromBase64Encoding(accepted.pairKey->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // Latin-1 and UTF-8 give the same bytes only for pure ASCII. For example, "é" is one byte
        // (E9) in Latin-1 but two (C3 A9) in UTF-8, and a character that Latin-1 lacks is replaced
        // in the first form but not in the second.
        const bool plainAscii = accepted.pairKey->toLatin1() == accepted.pairKey->toUtf8();
        if (!decoded || !plainAscii || decoded.decoded.size() != kPairKeyBytes) {
            // Without a usable key no later sync with the owner could be verified: end now, not at a time-out.
            refuseJoin(QStringLiteral("Invalid pairing key"),
                       QStringLiteral("pair_key is not the base64 text of %1 bytes").arg(kPairKeyBytes));
            return;
        }
        key = decoded.decoded;
    }

    const DateTime now = m_wallClock->now();
    InviteCode code;
    code.projectId = accepted.projectId;
    code.projectName = accepted.projectName;
    code.createdAt = now;
    // The expiry counts from this device's clock at the moment of acceptance, not from a time in
    // the message.
    code.expiresAt = now.add(std::chrono::seconds(kInviteValiditySeconds));
    // Without a version in the message, the invite code keeps its own default.
    if (accepted.schemaVersion) {
        code.schemaVersion = static_cast<int>(*accepted.schemaVersion);
    }
    // The key is filed under project and owner device together, so without a device id there is
    // nothing to file it under.
    if (key && !accepted.ownerDeviceId.isEmpty()) {
        detach(storePairKey(accepted.projectId, accepted.ownerDeviceId, *key), QStringLiteral("joiner pair key"));
    }
    m_session->raise(JoinAcceptedEvent{code, accepted.ownerDeviceName, accepted.ownerDeviceId});
    // The generation is passed by value, so the coroutine can later tell whether the session has
    // moved on.
    detach(prepareImport(accepted.projectId, m_session->generation), QStringLiteral("joiner import preparation"));
}

// The parameters are taken by value because the coroutine may outlive the caller's locals;
// references would dangle after the first suspension.
QCoro::Task<void> JoinerMessageRouter::storePairKey(QString projectId, QString ownerDeviceId, QByteArray key) {
    // Keeps the router alive until the coroutine ends, as the members are still used after the
    // wait.
    const auto self = shared_from_this();
    try {
        auto storing = m_keys->putKey(projectId, ownerDeviceId, key);
        co_await std::move(storing);
    } catch (...) {
        // The join goes on; the pair's syncs will ask for pairing again.
        m_log->e(QStringLiteral("Failed to store pairing key"), Json{{"projectId", projectId}},
                 LogError(describeException(std::current_exception())));
    }
}

// Reports a failure as an event only if the session is still the one it was started for. A
// returned failure and a thrown exception are treated alike.
QCoro::Task<void> JoinerMessageRouter::prepareImport(QString projectId, quint64 generation) {
    const auto self = shared_from_this();
    // Checked before any suspension, so the generation can't have changed yet and needs no
    // comparison.
    if (!m_session->joinerUserId) {
        m_log->e(QStringLiteral("JoinerUserId is null, cannot prepare import"));
        m_session->raise(
            SyncErrorEvent{QStringLiteral("Failed to prepare import"), QStringLiteral("Joiner user ID not set")});
        co_return;
    }
    // Collected first and raised further down, so that both kinds of failure pass the generation
    // check.
    std::optional<QString> failure;
    try {
        auto preparing = m_import->prepareForImport(*m_session->joinerUserId, projectId);
        const FailureOr<Unit> prepared = co_await std::move(preparing);
        if (prepared.isLeft()) {
            failure = prepared.left().errorMessage();
        }
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    // If this began in generation 4 and the session is at 5 after the wait, the result belongs to
    // an earlier join: raising its error would blame the current one.
    if (m_session->generation != generation) {
        co_return;
    }
    if (failure) {
        m_session->raise(SyncErrorEvent{QStringLiteral("Failed to prepare import"), *failure});
        co_return;
    }
    m_log->d(QStringLiteral("Import preparation complete"));
}

// A rejection without a payload still raises the event, with the reason "unknown" and no message.
void JoinerMessageRouter::handleJoinRejected(const WsSyncMessage& message) {
    const JoinRejectedPayload rejected = message.payload() != nullptr
                                             ? JoinRejectedPayload::read(*message.payload())
                                             : JoinRejectedPayload{QStringLiteral("unknown"), std::nullopt};
    m_log->w(QStringLiteral("Join rejected"),
             Json{{"reason", rejected.reason}, {"message", rejected.message ? Json(*rejected.message) : Json()}});
    m_session->raise(JoinRejectedEvent{rejected.reason, rejected.message});
}

// Log data only. A table not yet received is written as JSON null.
Json JoinerMessageRouter::transferStateData() const {
    const JoinerSyncSession& session = *m_session;
    return Json{{"isPaused", session.isPaused},
                {"lastReceivedTable", session.lastReceivedTable ? Json(*session.lastReceivedTable) : Json()},
                {"lastReceivedChunkIndex", session.lastReceivedChunkIndex},
                {"totalImportedRows", session.totalImportedRows},
                {"expectedTotalChunks", session.expectedTotalChunks}};
}

void JoinerMessageRouter::handleTransferPause(const WsSyncMessage&) {
    // Logged before the flag changes, so the entry shows the state the pause found.
    m_log->i(QStringLiteral("Owner paused transfer (went to background)"), transferStateData());
    m_session->isPaused = true;
    m_session->raise(TransferPausedEvent{});
}

void JoinerMessageRouter::handleTransferResume(const WsSyncMessage&) {
    m_log->i(QStringLiteral("Owner resumed transfer (returned to foreground)"), transferStateData());
    m_session->isPaused = false;
    m_session->raise(TransferResumedEvent{});
}

void JoinerMessageRouter::handleResumeAccepted(const WsSyncMessage& message) {
    m_log->i(QStringLiteral("Owner accepted resume request"),
             Json{{"isPaused", m_session->isPaused}, {"messageType", message.type()}});
    m_session->isPaused = false;
    m_session->raise(TransferResumedEvent{});
    // True only when the database phase is done, the files are not, and the ready message is still
    // owed. The debt is cleared before sending, so a repeated acceptance doesn't announce
    // readiness twice.
    if (m_session->readyForFilesOwed && m_session->complete && !m_session->filesComplete) {
        // The file phase starts again on the new connection; files already whole are acknowledged at
        // their announcement, a partial one resumes at its whole chunks.
        m_session->readyForFilesOwed = false;
        m_session->send(WsSyncMessage::readyForFiles(m_wallClock->now()));
        // Restarted here so that a file phase that stays silent after the announcement is noticed.
        m_processor->startChunkTimer();
    }
}

void JoinerMessageRouter::handleTransferStopped(const WsSyncMessage&) {
    // This flag can be set while files are still outstanding, as handleResumeAccepted shows, so a
    // stop during the file phase is ignored too and the receive timer keeps running.
    if (m_session->complete) {
        m_log->i(QStringLiteral("Ignoring transfer_stopped — sync already completed"));
        return;
    }
    m_log->i(QStringLiteral("Owner permanently stopped sharing"));
    // The flag is set and the timer cancelled before the event goes out, so listeners already see
    // the shutdown and no receive time-out is reported on top of it.
    m_session->ownerShutdown = true;
    m_processor->cancelChunkTimer();
    m_session->raise(OwnerDisconnectedEvent{QStringLiteral("Owner stopped sharing")});
    // A snapshot cut short is never kept: the earlier copy comes back.
    detach(m_processor->endJoinAfterFailure(), QStringLiteral("joiner owner stopped"));
}

void JoinerMessageRouter::handlePing(const WsSyncMessage&) {
    // Without a channel there is nothing to answer on, so the ping is dropped.
    if (m_session->channel) {
        m_session->send(WsSyncMessage::pong(m_wallClock->now()));
    }
}

} // namespace tovrin
