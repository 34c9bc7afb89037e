#pragma once

#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"
#include "features/changelog_sync/domain/services/pair_request_handler.h"
#include "features/changelog_sync/domain/services/pair_response_handler.h"
#include "features/changelog_sync/domain/services/pair_revoked_handler.h"
#include "features/changelog_sync/domain/services/pin_changed_handler.h"

namespace tovrin {

// A pin or pairing frame's handler while pairing is not handled on this device: the frame is logged and
// dropped, nothing is answered.
template <typename Handler>
class NoOpPairingFrameHandler final : public Handler {
public:
    explicit NoOpPairingFrameHandler(QString frameType) : m_frameType(std::move(frameType)) {}

    QCoro::Task<void> handle(QString clientId, WsMessage message) override {
        Q_UNUSED(message);
        AppLogger::sync()->d(QStringLiteral("Pairing frame dropped: no handler"),
                             Json{{"type", m_frameType}, {"clientId", clientId}});
        co_return;
    }

private:
    QString m_frameType;
};

using NoOpPinChangedHandler = NoOpPairingFrameHandler<PinChangedHandler>;
using NoOpPairRequestHandler = NoOpPairingFrameHandler<PairRequestHandler>;
using NoOpPairResponseHandler = NoOpPairingFrameHandler<PairResponseHandler>;
using NoOpPairRevokedHandler = NoOpPairingFrameHandler<PairRevokedHandler>;

} // namespace tovrin
