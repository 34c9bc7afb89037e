#pragma once

#include "core/domain/entities/peer.h"
#include "core/domain/services/sync/pair_message_dispatcher.h"
#include "core/shared/sync_protocol/ws_message.h"
#include "core/util/stoppable_waits.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class Clock;
class DeviceIdentityService;
class DiscoveryRepository;
class PairResponseHandler;
class PairingSenderCheck;
class PinChangedOutgoingSender;
class PinnedDeviceIdProvider;
class Scheduler;

// Sends the four pairing messages. A peer is looked up in discovery (three tries, a refresh between
// them), then its addresses are dialled in order through the one-shot sender. Answers also ride back on
// the request's own socket, and answers and revocations that reach nobody are redelivered on fixed
// schedules, one redelivery per answer and per peer and project. At quit (stop) every pending
// redelivery ends and nothing more is sent.
//
// An answer carrying the pairing key goes only where the requester provably is: on the request's socket
// when the registry's sender rule accepts that connection as the requester's, or to the requester's
// discovered addresses ("from_ip" only when it is one of them). The key is never logged.
class PairMessageDispatcherImpl final : public PairMessageDispatcher,
                                        public std::enable_shared_from_this<PairMessageDispatcherImpl> {
public:
    static constexpr int kResolveAttempts = 3;
    static constexpr std::chrono::milliseconds kResolvePause{500};
    static constexpr std::array<std::chrono::milliseconds, 3> kResponseRedeliveryWaits{
        std::chrono::seconds(5), std::chrono::seconds(15), std::chrono::seconds(30)};
    static constexpr std::array<std::chrono::milliseconds, 3> kRevokeRedeliveryWaits{
        std::chrono::seconds(5), std::chrono::seconds(15), std::chrono::seconds(45)};
    static constexpr std::chrono::seconds kRediscoveryWindow{600};
    static constexpr std::chrono::seconds kRediscoveryPoll{10};
    static constexpr int kMultiAddressAttempts = 2;
    // Answers can be asked for by any peer's requests: at most this many wait for redelivery at once.
    static constexpr int kMaxResponseRedeliveries = 16;

    struct Dependencies {
        std::shared_ptr<DiscoveryRepository> discovery;
        std::shared_ptr<PinChangedOutgoingSender> sender;
        std::shared_ptr<DeviceIdentityService> identity;
        // This device's current local addresses (the first is the connect-back address); may throw.
        std::function<QCoro::Task<QStringList>()> localIps;
        // The port of this device's WebSocket server, none before it listens.
        std::function<std::optional<int>()> serverPort;
        std::function<bool(const QString& clientId)> isClientConnected;
        std::function<QCoro::Task<void>(QString clientId, WsMessage message)> sendToClient;
        std::shared_ptr<Clock> clock;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<PinnedDeviceIdProvider> pins;
        std::shared_ptr<PairResponseHandler> responses;
        // This device cannot use the network for discovery now; and whether for want of an address.
        std::function<bool()> isBlind;
        std::function<bool()> hasNoLocalAddress;
        // The server client that carried a request (PairRequestHandler::clientIdForRequest).
        std::function<std::optional<QString>(const QString& requestId)> clientIdForRequest;
        // The registry's sender rule, asked before a key is pushed on a request's socket.
        std::shared_ptr<PairingSenderCheck> senders;
        std::shared_ptr<CategorizedLogger> log; // the sync category when empty
    };

    explicit PairMessageDispatcherImpl(Dependencies dependencies);

    QCoro::Task<bool> sendPairRequest(QString projectId, QString requestId, QString toDeviceId) override;
    QCoro::Task<bool> sendPairResponse(bool accepted, QString requestId, QString toDeviceId,
                                       std::optional<QString> toIp, std::optional<int> toPort,
                                       std::optional<QString> pairKey = std::nullopt,
                                       std::optional<QString> reason = std::nullopt) override;
    QCoro::Task<bool> sendPairRevoked(QString projectId, QString reason, QString toDeviceId) override;
    void stop() override;

    // For tests: what is being redelivered.
    bool isRedeliveringResponse(const QString& requestId) const { return m_responseRedeliveries.contains(requestId); }
    bool isRedeliveringRevoke(const QString& toDeviceId, const QString& projectId) const {
        return m_revokeRedeliveries.contains(revokeKey(toDeviceId, projectId));
    }

private:
    struct ResponseFields {
        bool accepted = false;
        QString requestId;
        QString toDeviceId;
        std::optional<QString> toIp;
        std::optional<int> toPort;
        std::optional<QString> pairKey;
        std::optional<QString> reason;
    };

    static QString revokeKey(const QString& toDeviceId, const QString& projectId) {
        return toDeviceId + QLatin1Char('|') + projectId;
    }
    std::optional<Peer> peerFromSnapshot(const QString& deviceId) const;
    QCoro::Task<std::optional<Peer>> resolvePeer(QString deviceId);
    QCoro::Task<std::optional<Peer>> resolvePeerWithRetry(QString deviceId);
    QCoro::Task<void> refreshDiscoveryAfterMiss(QString deviceId, int attempt);
    QStringList addressesOf(const Peer& peer) const;
    static std::optional<int> attemptsFor(const QStringList& addresses);
    QCoro::Task<bool> dispatch(QString toDeviceId, WsMessage message, bool skipUnreachable);
    void forwardInBand(const QString& toDeviceId, const WsMessage& frame);
    WsMessage responseFrame(const ResponseFields& fields) const;
    WsMessage revokeFrame(const QString& projectId) const;
    QCoro::Task<bool> trySendResponseInBand(ResponseFields fields, WsMessage frame);
    QCoro::Task<bool> deliverResponseOnce(ResponseFields fields, WsMessage frame);
    void scheduleResponseRedelivery(ResponseFields fields);
    static QCoro::Task<void> retryResponseDelivery(std::shared_ptr<PairMessageDispatcherImpl> self,
                                                   ResponseFields fields);
    void scheduleRevokeRedelivery(QString toDeviceId, QString projectId);
    static QCoro::Task<void> retryRevokeDelivery(std::shared_ptr<PairMessageDispatcherImpl> self, QString toDeviceId,
                                                 QString projectId);
    bool isPinnedAgain(const QString& toDeviceId, const QString& projectId) const;

    Dependencies m_deps;
    std::shared_ptr<CategorizedLogger> m_log;
    QSet<QString> m_responseRedeliveries;
    QSet<QString> m_revokeRedeliveries;
    // Every pause of the dispatcher: the redeliveries' waits and the pauses between discovery look-ups.
    StoppableWaits m_waits;
};

std::shared_ptr<PairMessageDispatcher>
createPairMessageDispatcher(PairMessageDispatcherImpl::Dependencies dependencies);

} // namespace tovrin
