#pragma once

#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "core/util/stream.h"
#include "features/synced_devices/domain/services/pin_state_probe_service.h"

#include <QSet>

#include <chrono>
#include <functional>
#include <memory>

namespace tovrin {

class Clock;
class OutboundPeerLink;
class PinChangedHandler;
class TaggedLogger;

// One open probe connection to a peer's WebSocket server: the text frames the peer writes, and a close
// that never fails.
class PinProbeConnection {
public:
    virtual ~PinProbeConnection() = default;
    virtual Stream<QString> messages() const = 0;
    virtual QCoro::Task<void> close() = 0;
};

// Learns the peers' authoritative pins without waiting for them to push: every peer's server sends its
// pin snapshot to each client that connects, so the probe connects to each online peer now and then,
// sends nothing and listens briefly. A snapshot carrying the peer's own id also proves the address.
class PinStateProbeServiceImpl final : public PinStateProbeService,
                                       public std::enable_shared_from_this<PinStateProbeServiceImpl> {
public:
    static constexpr std::chrono::seconds kInterval{60};
    static constexpr std::chrono::seconds kMinGap{3};
    static constexpr std::chrono::milliseconds kConnectTimeout{2000};
    static constexpr std::chrono::milliseconds kListenFor{1200};

    // Opens a connection to host:port within the time-out; throws when it cannot.
    using ConnectFn = std::function<QCoro::Task<std::unique_ptr<PinProbeConnection>>(
        QString host, int port, std::chrono::milliseconds timeout)>;
    using AddressVerifiedFn = std::function<void(const Peer& peer, const QString& address)>;

    // Build through createPinStateProbeService: probes in flight keep the service alive.
    PinStateProbeServiceImpl(std::shared_ptr<Clock> clock, std::shared_ptr<Scheduler> scheduler,
                             std::shared_ptr<PinChangedHandler> handler, AddressVerifiedFn addressVerified,
                             ConnectFn connect);

    void startPeriodic(LocalDeviceIdFn localDeviceId, PeersFn peers, ShouldProbeFn shouldProbe) override;
    QCoro::Task<void> probePeers(QList<Peer> peers, std::optional<QString> localDeviceId) override;

    // Connects through the shared dialer behind the link.
    static ConnectFn defaultConnect(std::shared_ptr<OutboundPeerLink> link);

private:
    void onTick();
    QCoro::Task<void> probePeer(Peer peer);
    void dispatchFrame(const Peer& peer, const QString& address, const QString& text, bool& reported);

    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<PinChangedHandler> m_handler;
    AddressVerifiedFn m_addressVerified;
    ConnectFn m_connect;
    std::shared_ptr<TaggedLogger> m_log;

    LocalDeviceIdFn m_localDeviceId;
    PeersFn m_peers;
    ShouldProbeFn m_shouldProbe;
    Timer m_timer;
    QSet<QString> m_probing;
    std::optional<DateTime> m_lastRun;
};

std::shared_ptr<PinStateProbeService> createPinStateProbeService(
    std::shared_ptr<Clock> clock, std::shared_ptr<Scheduler> scheduler, std::shared_ptr<PinChangedHandler> handler,
    PinStateProbeServiceImpl::AddressVerifiedFn addressVerified, PinStateProbeServiceImpl::ConnectFn connect);

} // namespace tovrin
