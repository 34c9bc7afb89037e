/*
 * Handles the two batch messages a connected client sends during a sync: changelog batches to
 * apply here, and acknowledgements of batches sent to it. An incoming batch is measured first,
 * then queued under its client's id, and once its turn comes it is checked against the client's
 * session, applied through the repository and answered with an acknowledgement. Acknowledgements
 * from the client skip the queue and go straight to the repository. Both paths add to the applied
 * counts kept in the shared client state tracker. A batch that is too large, or that finds the
 * queue full, gets the client's connection closed.
 */
#include "features/changelog_sync/data/server/sync_batch_processor.h"

#include "core/domain/services/runtime/clock.h"
#include "core/error/exceptions.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/changelog_sync/data/server/sync_client_state_tracker.h"
#include "features/changelog_sync/domain/entities/ws_changelog_message.h"
#include "features/changelog_sync/domain/repositories/sync_repository.h"

#include <QWebSocketProtocol>

namespace tovrin {
namespace {

// The batch's records, or nothing when the frame carries none.
const Json* batchEntries(const Json* payload) {
    // No payload, no key and an explicit null all count as carrying no records, while any other
    // value that is not a list throws.
    if (payload == nullptr) {
        return nullptr;
    }
    const auto found = payload->find("changelogs");
    if (found == payload->end() || found->is_null()) {
        return nullptr;
    }
    if (!found->is_array()) {
        throw FormatException(QStringLiteral("\"changelogs\" must be a list"));
    }
    // The pointer reaches into the payload, so it is valid only while the message that owns the
    // payload lives.
    return &*found;
}

// Reads an optional integer: {"applied": 12} gives 12, an absent or null key gives 0, and "12" or
// 12.0 throws FormatException.
qint64 batchInteger(const Json& payload, const char* key) {
    const auto found = payload.find(key);
    if (found == payload.end() || found->is_null()) {
        return 0;
    }
    if (!found->is_number_integer()) {
        throw FormatException(QStringLiteral("\"%1\" must be an integer").arg(QLatin1String(key)));
    }
    return found->get<qint64>();
}

} // namespace

// The chain is handed the member m_log, since the parameter is moved from. Members initialise in
// declaration order, so m_log must stay declared before m_chain.
SyncBatchProcessor::SyncBatchProcessor(SyncRequestServerChannel server, std::shared_ptr<SyncRepository> repository,
                                       std::shared_ptr<SyncClientStateTracker> clients, std::shared_ptr<Clock> clock,
                                       std::shared_ptr<CategorizedLogger> log)
    : m_server(std::move(server)), m_repository(std::move(repository)), m_clients(std::move(clients)),
      m_clock(std::move(clock)), m_log(std::move(log)),
      m_chain(QStringLiteral("batch apply work failed"), kMaxQueuedBatchesPerClient, m_log) {}

void SyncBatchProcessor::handleBatchChangelog(const QString& clientId, const WsMessage& message) {
    // The size is judged before the batch waits in the chain: an oversized batch is never held.
    qint64 size = 0;
    // A "changelogs" value that is not a list ends here: the frame is logged and dropped, and the
    // client stays connected.
    try {
        const Json* entries = batchEntries(message.payload());
        size = entries == nullptr ? 0 : static_cast<qint64>(entries->size());
    } catch (const std::exception& error) {
        m_log->w(QStringLiteral("batch apply work failed"), Json{{"error", error.what()}});
        return;
    }
    // A batch of exactly kMaxBatchEntries records still passes; one more is refused whole, with no
    // part of it applied.
    if (size > kMaxBatchEntries) {
        m_log->e(
            QStringLiteral("Batch size exceeds maximum allowed limit, rejecting"),
            Json{{"clientId", clientId}, {"batchSize", size}, {"maxAllowed", static_cast<qint64>(kMaxBatchEntries)}});
        // This handler is not a coroutine, so the close runs detached and the handler returns
        // without waiting for it.
        detach(
            refuse(clientId, QWebSocketProtocol::CloseCodeDatatypeNotSupported, QStringLiteral("Batch size too large")),
            QStringLiteral("oversized batch close"));
        return;
    }
    // An empty batch takes no place in the queue and gets no acknowledgement.
    if (size == 0) {
        return;
    }
    // The message is captured by value because the work may run after the caller's reference is
    // gone. The captured this means the processor must outlive the queued work.
    const bool queued = m_chain.enqueue(clientId, [this, clientId, message] { return applyBatch(clientId, message); });
    if (!queued) {
        m_log->w(QStringLiteral("Too many batches waiting from client, disconnecting"),
                 Json{{"clientId", clientId}, {"maxQueued", kMaxQueuedBatchesPerClient}});
        detach(
            refuse(clientId, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Too many batches waiting")),
            QStringLiteral("flooding client close"));
    }
}

// Parameters are taken by value so that they live in the coroutine's frame across the wait below,
// which also keeps the entries pointer into the message valid.
QCoro::Task<void> SyncBatchProcessor::applyBatch(QString clientId, WsMessage message) {
    const Json* entries = batchEntries(message.payload());
    if (entries == nullptr || entries->empty()) {
        co_return;
    }
    // Read before anything is applied, so a non-integer index throws while the data is still
    // untouched. Entries being present already proves that the payload is not null.
    const qint64 batchIndex = batchInteger(*message.payload(), "batchIndex");
    QList<Json> maps;
    maps.reserve(static_cast<qsizetype>(entries->size()));
    for (const Json& map : *entries) {
        maps.append(map);
    }
    m_log->d(QStringLiteral("Received batch_changelog from client"),
             Json{{"clientId", clientId}, {"batchIndex", batchIndex}, {"batchSize", static_cast<qint64>(maps.size())}});

    // The session's own project and schema decide what the batch may change; a client that has none (it
    // completed or went away while the batch waited) gets nothing applied and no acknowledgement.
    const std::optional<SyncClientState> state = (*m_clients)[clientId];
    if (!state || !m_clients->isAuthorized(clientId)) {
        m_log->w(QStringLiteral("Dropping batch_changelog: client has no session"), Json{{"clientId", clientId}});
        co_return;
    }
    // A session at a schema this device does not serve is being refused; none of its records is taken.
    if (state->schemaVersion < WsChangelogMessage::kMinSupportedSchemaVersion) {
        m_log->w(QStringLiteral("Dropping batch_changelog: unsupported schema version"),
                 Json{{"clientId", clientId}, {"schemaVersion", state->schemaVersion}});
        co_return;
    }
    const FailureOr<qint64> applied =
        co_await m_repository->applyIncomingChangelogs(std::move(maps), state->projectId, state->schemaVersion);
    // A failed apply sends no acknowledgement and leaves the applied count as it was.
    if (applied.isLeft()) {
        m_log->e(QStringLiteral("Failed to apply client changelogs"),
                 Json{{"clientId", clientId}, {"message", applied.left().errorMessage()}});
        co_return;
    }
    const qint64 count = applied.right();
    m_log->i(QStringLiteral("Applied client changelogs"), Json{{"clientId", clientId}, {"applied", count}});
    // The acknowledgement echoes the client's batch index and carries the count the repository
    // returned, not the batch size: if 5 records came and it reports 3, the client is told 3 and
    // its total grows by 3.
    const WsChangelogMessage ack = WsChangelogMessage::batchAck(m_clock->now(), batchIndex, count);
    // The send is not awaited, so the count below is added whether or not the acknowledgement gets
    // through.
    detach(m_server.sendToClient(clientId, ack.envelope()), QStringLiteral("batch_ack to client"));
    m_clients->addServerApplied(clientId, count);
}

void SyncBatchProcessor::handleBatchAck(const QString& clientId, const WsMessage& message) {
    const Json* payload = message.payload();
    if (payload == nullptr) {
        m_log->w(QStringLiteral("Batch ACK missing payload, ignoring"), Json{{"clientId", clientId}});
        return;
    }
    const auto index = payload->find("batchIndex");
    // The index gets no default of 0 here, unlike in applyBatch: a frame without one would
    // otherwise pass as the acknowledgement of batch 0.
    if (index == payload->end() || !index->is_number_integer()) {
        m_log->w(QStringLiteral("Batch ACK missing/non-int batch index — dropping"),
                 Json{{"clientId", clientId}, {"rawBatchIndex", index == payload->end() ? Json() : *index}});
        return;
    }
    const qint64 batchIndex = index->get<qint64>();
    // An acknowledgement without "applied" is still delivered, with a count of 0.
    const qint64 applied = batchInteger(*payload, "applied");
    m_log->d(QStringLiteral("Batch ACK received"),
             Json{{"clientId", clientId}, {"batchIndex", batchIndex}, {"applied", applied}});
    m_repository->deliverBatchAck(clientId, batchIndex, applied);
    m_clients->addClientApplied(clientId, applied);
}

// Closes the client's connection with the given code and reason. Both callers run it detached, so
// a failure is caught and logged here rather than left to leave the coroutine, and the arguments
// are copies because the callers return first.
QCoro::Task<void> SyncBatchProcessor::refuse(QString clientId, int closeCode, QString reason) {
    try {
        co_await m_server.closeClient(clientId, closeCode, reason);
    } catch (...) {
        m_log->w(QStringLiteral("Closing a client failed"), Json{{"clientId", clientId}},
                 LogError(std::current_exception()));
    }
}

} // namespace tovrin
