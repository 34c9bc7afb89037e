#pragma once

#include "core/domain/services/sync/pair_request_handler.h"
#include "core/domain/services/sync/pair_response_handler.h"
#include "core/domain/services/sync/pair_revoked_handler.h"
#include "core/domain/services/sync/pin_changed_handler.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/json.h"

namespace tovrin {

// A pin or pairing frame's handler while pairing is not handled on this device: the frame is logged and
// dropped, nothing is answered, and no event is ever published.
template <typename Handler>
class NoOpPairingFrameHandler : public Handler {
public:
    // The label is used only in the log line; it does not filter frames, so a frame of another
    // type would be logged under this name.
    explicit NoOpPairingFrameHandler(QString frameType) : m_frameType(std::move(frameType)) {}

    // The message body is left out of the log, and the task completes without suspending.
    QCoro::Task<void> handle(QString clientId, WsMessage message) override {
        Q_UNUSED(message);
        AppLogger::sync()->d(QStringLiteral("Pairing frame dropped: no handler"),
                             Json{{"type", m_frameType}, {"clientId", clientId}});
        co_return;
    }

private:
    QString m_frameType;
};

class NoOpPinChangedHandler final : public NoOpPairingFrameHandler<PinChangedHandler> {
public:
    using NoOpPairingFrameHandler::NoOpPairingFrameHandler;
    Stream<PinChangedEvent> events() const override { return {}; }
};

class NoOpPairRequestHandler final : public NoOpPairingFrameHandler<PairRequestHandler> {
public:
    using NoOpPairingFrameHandler::NoOpPairingFrameHandler;
    Stream<PairRequestEvent> events() const override { return {}; }
    void markRequestSettled(const QString&) override {}
    // No request is remembered here, so no id leads back to a client.
    std::optional<QString> clientIdForRequest(const QString&) const override { return std::nullopt; }
};

class NoOpPairResponseHandler final : public NoOpPairingFrameHandler<PairResponseHandler> {
public:
    using NoOpPairingFrameHandler::NoOpPairingFrameHandler;
    Stream<PairResponseEvent> events() const override { return {}; }
    // The expectation is discarded, because handle() drops a response whoever sent it.
    void expectResponse(const QString&, const QString&) override {}
};

class NoOpPairRevokedHandler final : public NoOpPairingFrameHandler<PairRevokedHandler> {
public:
    using NoOpPairingFrameHandler::NoOpPairingFrameHandler;
    Stream<PairRevokedEvent> events() const override { return {}; }
};

} // namespace tovrin
