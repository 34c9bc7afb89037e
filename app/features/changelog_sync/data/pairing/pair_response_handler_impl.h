#pragma once

#include "core/domain/services/sync/pair_response_handler.h"

#include <QList>
#include <QString>

#include <memory>
#include <utility>

namespace tovrin {

class CategorizedLogger;
class PairingSenderCheck;

// Receives answers to this device's pair requests, each request id once (over the last 32). An answer
// counts only when it comes from the device that was asked: in-band on the request's own socket to it,
// or from an address the peer registry's sender rule accepts for it.
class PairResponseHandlerImpl final : public PairResponseHandler {
public:
    static constexpr int kRememberedAnswers = 32;
    static constexpr int kRememberedRequests = 64;

    explicit PairResponseHandlerImpl(std::shared_ptr<PairingSenderCheck> senders,
                                     std::shared_ptr<CategorizedLogger> log = nullptr);

    QCoro::Task<void> handle(QString clientId, WsMessage message) override;
    Stream<PairResponseEvent> events() const override { return m_events.stream(); }
    void expectResponse(const QString& requestId, const QString& targetDeviceId) override;

private:
    std::optional<QString> targetOf(const QString& requestId) const;

    std::shared_ptr<PairingSenderCheck> m_senders;
    std::shared_ptr<CategorizedLogger> m_log;
    StreamController<PairResponseEvent> m_events;
    QList<QString> m_handled;                      // oldest first
    QList<std::pair<QString, QString>> m_expected; // request id → asked device, oldest first
};

std::shared_ptr<PairResponseHandler> createPairResponseHandler(std::shared_ptr<PairingSenderCheck> senders);

} // namespace tovrin
