#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace tovrin {

// Sends the pairing messages to a peer: finds it in discovery, tries its addresses in order, and
// redelivers answers and revocations on fixed schedules. No operation fails with an error.
class PairMessageDispatcher {
public:
    virtual ~PairMessageDispatcher() = default;

    // True when the request was written to one of the peer's addresses.
    virtual QCoro::Task<bool> sendPairRequest(QString projectId, QString requestId, QString toDeviceId) = 0;
    // True when the answer reached the requester by at least one path; otherwise it is redelivered. An
    // answer carrying pairKey travels only on the request's own socket or to the requester's discovered
    // addresses.
    virtual QCoro::Task<bool> sendPairResponse(bool accepted, QString requestId, QString toDeviceId,
                                               std::optional<QString> toIp, std::optional<int> toPort,
                                               std::optional<QString> pairKey = std::nullopt,
                                               std::optional<QString> reason = std::nullopt) = 0;
    // True when delivered at once; false when handed to redelivery.
    virtual QCoro::Task<bool> sendPairRevoked(QString projectId, QString reason, QString toDeviceId) = 0;
    // At quit: pending redeliveries end at once, and no send, retry or redelivery starts any more.
    virtual void stop() = 0;
};

} // namespace tovrin
