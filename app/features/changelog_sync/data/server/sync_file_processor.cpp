/*
 * Takes file frames from clients, passes them to a shared receiver and sends the receiver's
 * replies back to the same client. Begin and chunk frames wait in a work chain that keeps their
 * order and limits how many one client can have queued, while whole files run detached and are
 * counted instead. Resume and acknowledgement frames bypass both and go straight to the
 * repository. Frames without a payload are ignored throughout.
 */
#include "features/changelog_sync/data/server/sync_file_processor.h"

#include "core/error/exceptions.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/uncaught_error.h"
#include "features/changelog_sync/domain/repositories/sync_repository.h"

#include <QWebSocketProtocol>

namespace tovrin {
namespace {

// A missing key and a JSON null both give an empty string, which the callers take as a reason to
// drop the frame. Any other type that isn't a string throws.
QString answerText(const Json* payload, const char* key) {
    const auto found = payload->find(key);
    if (found == payload->end() || found->is_null()) {
        return {};
    }
    if (!found->is_string()) {
        throw FormatException(QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key)));
    }
    return QString::fromStdString(found->get_ref<const std::string&>());
}

// Missing or null counts as 0, so a resume without an index starts at the first chunk. A value
// such as 3.0 is refused, since JSON holds it as a floating-point number.
qint64 answerInteger(const Json* payload, const char* key) {
    const auto found = payload->find(key);
    if (found == payload->end() || found->is_null()) {
        return 0;
    }
    if (!found->is_number_integer()) {
        throw FormatException(QStringLiteral("\"%1\" must be an integer").arg(QLatin1String(key)));
    }
    return found->get<qint64>();
}

} // namespace

// The receiver and the chain are given m_log, not the parameter, which has been moved from by
// then. This relies on m_log being declared before both in the class.
SyncFileProcessor::SyncFileProcessor(SyncRequestServerChannel server, std::shared_ptr<SyncRepository> repository,
                                     std::shared_ptr<SyncFileTransferService> files, std::shared_ptr<Clock> clock,
                                     std::shared_ptr<const WallClock> wallClock, std::shared_ptr<CategorizedLogger> log)
    : m_server(std::move(server)), m_repository(std::move(repository)), m_log(std::move(log)),
      m_receiver(std::move(files), std::move(clock), std::move(wallClock), m_log),
      m_chain(QStringLiteral("file work failed"), kMaxQueuedFileFramesPerClient, m_log) {}

void SyncFileProcessor::handleFileBegin(const QString& clientId, const WsMessage& message) {
    enqueue(clientId, message);
}

void SyncFileProcessor::handleFileChunk(const QString& clientId, const WsMessage& message) {
    enqueue(clientId, message);
}

void SyncFileProcessor::enqueue(const QString& clientId, const WsMessage& message) {
    if (message.payload() == nullptr) {
        return;
    }
    // The work runs later, so the lambda holds its own copies of the id and the message. A false
    // result is taken as the client being over its limit, and the connection is closed.
    if (!m_chain.enqueue(clientId, [this, clientId, message] { return receive(clientId, message); })) {
        m_log->w(QStringLiteral("Too many file frames waiting from client, disconnecting"),
                 Json{{"clientId", clientId}, {"maxQueued", kMaxQueuedFileFramesPerClient}});
        detach(refuse(clientId), QStringLiteral("flooding client close"));
    }
}

// Nothing is caught here: an error from the receiver or from sending goes on to the chain that
// runs this task.
QCoro::Task<void> SyncFileProcessor::receive(QString clientId, WsMessage message) {
    QList<WsChangelogMessage> replies = co_await m_receiver.handle(WsChangelogMessage(std::move(message)), clientId);
    co_await sendReplies(clientId, std::move(replies));
}

void SyncFileProcessor::handleFileTransfer(const QString& clientId, const WsMessage& message) {
    if (message.payload() == nullptr) {
        return;
    }
    // Raised before the task starts, so idle() can't report true between the arrival of the frame
    // and the end of its work.
    ++m_wholeFilesInFlight;
    detach(receiveWhole(clientId, message), QStringLiteral("file_transfer from client"));
}

QCoro::Task<void> SyncFileProcessor::receiveWhole(QString clientId, WsMessage message) {
    // The error is kept and logged after the try block, so the count is lowered once on success
    // and on failure alike. A missed decrement would keep idle() false for good.
    std::exception_ptr failure;
    try {
        QList<WsChangelogMessage> replies =
            co_await m_receiver.handle(WsChangelogMessage(std::move(message)), clientId);
        co_await sendReplies(clientId, std::move(replies));
    } catch (...) {
        failure = std::current_exception();
    }
    --m_wholeFilesInFlight;
    if (failure) {
        m_log->w(QStringLiteral("file work failed"), Json{{"error", describeException(failure)}});
    }
}

// Sends the replies one after another in the receiver's order; if one throws, the rest are not
// sent. The list is taken by value so that it lives through each wait.
QCoro::Task<void> SyncFileProcessor::sendReplies(QString clientId, QList<WsChangelogMessage> replies) {
    for (const WsChangelogMessage& reply : replies) {
        co_await m_server.sendToClient(clientId, reply.envelope());
    }
}

void SyncFileProcessor::handleFileResume(const QString& clientId, const WsMessage& message) {
    const Json* payload = message.payload();
    if (payload == nullptr) {
        return;
    }
    const QString fileId = answerText(payload, "imageId");
    if (fileId.isEmpty()) {
        return;
    }
    // The index is read only once the file id is known to be present, so a frame without an id is
    // dropped before a badly typed index could throw.
    m_repository->deliverFileResume(clientId, fileId, answerInteger(payload, "fromChunkIndex"));
}

void SyncFileProcessor::handleFileAck(const QString& clientId, const WsMessage& message) {
    const Json* payload = message.payload();
    if (payload == nullptr) {
        return;
    }
    const QString fileId = answerText(payload, "imageId");
    if (fileId.isEmpty()) {
        return;
    }
    m_repository->deliverFileAck(clientId, fileId);
}

void SyncFileProcessor::clientDisconnected(const QString& clientId) {
    m_receiver.connectionClosed(clientId);
}

QCoro::Task<void> SyncFileProcessor::refuse(QString clientId) {
    // This task is started detached, so no caller can handle a failed close; it is logged here
    // instead.
    try {
        co_await m_server.closeClient(clientId, QWebSocketProtocol::CloseCodePolicyViolated,
                                      QStringLiteral("Too many file frames waiting"));
    } catch (...) {
        m_log->w(QStringLiteral("Closing a client failed"), Json{{"clientId", clientId}},
                 LogError(std::current_exception()));
    }
}

} // namespace tovrin
