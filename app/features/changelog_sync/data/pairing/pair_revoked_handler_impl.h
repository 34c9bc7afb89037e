#pragma once

#include "core/domain/services/sync/pair_revoked_handler.h"

#include <memory>

namespace tovrin {

class CategorizedLogger;
class PairingSenderCheck;

// Receives revocations. One ends a pairing, so it counts only when the peer registry's sender rule
// accepts the connection it came on as the named device's.
class PairRevokedHandlerImpl final : public PairRevokedHandler {
public:
    explicit PairRevokedHandlerImpl(std::shared_ptr<PairingSenderCheck> senders,
                                    std::shared_ptr<CategorizedLogger> log = nullptr);

    QCoro::Task<void> handle(QString clientId, WsMessage message) override;
    Stream<PairRevokedEvent> events() const override { return m_events.stream(); }

private:
    std::shared_ptr<PairingSenderCheck> m_senders;
    std::shared_ptr<CategorizedLogger> m_log;
    StreamController<PairRevokedEvent> m_events;
};

std::shared_ptr<PairRevokedHandler> createPairRevokedHandler(std::shared_ptr<PairingSenderCheck> senders);

} // namespace tovrin
