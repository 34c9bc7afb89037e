#pragma once

#include "core/shared/sync_protocol/ws_message.h"
#include "core/util/stream.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// A peer's answer to this device's pair request. pairKey is the base64 pairing key of an acceptance: a
// secret, never logged.
struct PairResponseEvent {
    QString requestId;
    bool accepted = false;
    std::optional<QString> reason;
    std::optional<QString> pairKey;

    bool operator==(const PairResponseEvent&) const = default;
};

// Handles "pair_response", from this device's server or in-band on the request's own socket (sender id
// "in-band:" followed by the peer's device id).
class PairResponseHandler {
public:
    static constexpr char kInBandPrefix[] = "in-band:";

    virtual ~PairResponseHandler() = default;

    // A failure surfaces in the returned task.
    virtual QCoro::Task<void> handle(QString clientId, WsMessage message) = 0;
    // Answers, each request id once; no history.
    virtual Stream<PairResponseEvent> events() const = 0;
    // This device asked `targetDeviceId` under `requestId`: only that device may answer it.
    virtual void expectResponse(const QString& requestId, const QString& targetDeviceId) = 0;
};

} // namespace tovrin
