#pragma once

#include "core/domain/services/sync/pair_request_handler.h"
#include "core/util/date_time.h"

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tovrin {

class CategorizedLogger;
class Clock;

// Receives pair requests: acknowledges every well-formed one on the socket that carried it, declines by
// itself while nobody listens ("no_ui_listener") or while another request waits for the user
// ("queued_request_in_progress"), and remembers which client carried each of the last requests so the
// answer can ride back on that socket.
class PairRequestHandlerImpl final : public PairRequestHandler {
public:
    static constexpr std::chrono::seconds kPendingLifetime{60};
    static constexpr int kRememberedClients = 8;
    // Automatic declines dial the requester; a flood of requests must not make this device dial without end.
    static constexpr int kMaxAutomaticAnswersInFlight = 4;

    struct Response {
        QString toDeviceId;
        QString requestId;
        bool accepted = false;
        QString reason;
        std::optional<QString> toIp;
        std::optional<int> toPort;
    };
    using SendResponse = std::function<QCoro::Task<bool>(Response response)>;
    using SendToClient = std::function<QCoro::Task<void>(QString clientId, WsMessage message)>;

    PairRequestHandlerImpl(std::shared_ptr<Clock> clock, SendResponse sendResponse, SendToClient sendToClient,
                           std::shared_ptr<CategorizedLogger> log = nullptr);

    QCoro::Task<void> handle(QString clientId, WsMessage message) override;
    Stream<PairRequestEvent> events() const override { return m_events.stream(); }
    void markRequestSettled(const QString& requestId) override;
    std::optional<QString> clientIdForRequest(const QString& requestId) const override;

    // For tests: the request waiting for the user.
    const std::optional<QString>& pendingRequestId() const { return m_pendingRequestId; }

private:
    void acknowledge(const QString& clientId, const QString& requestId);
    void decline(const QString& reason, const QString& toDeviceId, const QString& requestId,
                 const std::optional<QString>& fromIp, const std::optional<qint64>& fromPort);
    void rememberClient(const QString& requestId, const QString& clientId);

    std::shared_ptr<Clock> m_clock;
    SendResponse m_sendResponse;
    SendToClient m_sendToClient;
    std::shared_ptr<CategorizedLogger> m_log;
    StreamController<PairRequestEvent> m_events;
    std::optional<QString> m_pendingRequestId;
    std::optional<DateTime> m_pendingSince;
    QList<std::pair<QString, QString>> m_clients; // request id → client id, oldest first
    std::shared_ptr<int> m_answersInFlight = std::make_shared<int>(0);
};

std::shared_ptr<PairRequestHandler> createPairRequestHandler(std::shared_ptr<Clock> clock,
                                                             PairRequestHandlerImpl::SendResponse sendResponse,
                                                             PairRequestHandlerImpl::SendToClient sendToClient);

} // namespace tovrin
