/*
 * Dials online peers, listens to each for a short window and passes the pin_changed frames it
 * hears to the pin handler. A timer tick asks the stored callbacks for the peers and calls
 * probePeers, which picks the candidates and starts a probePeer for each; frames then reach
 * dispatchFrame through the connection's message stream. Two pieces of state limit the work:
 * m_lastRun spaces whole runs, and m_probing stops two overlapping probes of one peer. The
 * coroutines hold a shared pointer to the service, so a shared_ptr must own it.
 */
#include "features/synced_devices/data/pin_state_probe_service_impl.h"

#include "core/domain/services/discovery/outbound_peer_link.h"
#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/pin_changed_handler.h"
#include "core/shared/logger/app_logger.h"
#include "core/shared/logger/tagged_logger.h"
#include "core/shared/sync_protocol/ws_frame.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "core/util/subscription.h"

#include <QPointer>
#include <QWebSocket>

#include <vector>

namespace tovrin {

namespace {

// A dialled WebSocket as a probe connection.
class WebSocketPinProbeConnection final : public PinProbeConnection {
public:
    WebSocketPinProbeConnection(std::shared_ptr<OutboundPeerLink> link, std::unique_ptr<QWebSocket> socket)
        : m_link(std::move(link)), m_socket(std::move(socket)) {
        QObject::connect(m_socket.get(), &QWebSocket::textMessageReceived, m_socket.get(),
                         [messages = m_messages](const QString& text) {
                             // Frames can still arrive during the closing handshake, after close()
                             // has closed the controller; they are dropped here.
                             if (!messages->isClosed()) {
                                 messages->add(text);
                             }
                         });
    }
    // The signals are cut first, so that abort() cannot call back into a handler during teardown.
    ~WebSocketPinProbeConnection() override {
        if (m_socket) {
            m_socket->disconnect();
            m_socket->abort();
        }
    }

    Stream<QString> messages() const override { return m_messages->stream(); }

    QCoro::Task<void> close() override {
        m_messages->close();
        try {
            co_await m_link->closeWebSocketWithin(QPointer<QWebSocket>(m_socket.get()), std::chrono::seconds(2));
        } catch (...) {
            // Closing a probe connection that fails leaves nothing to do.
        }
    }

private:
    std::shared_ptr<OutboundPeerLink> m_link;
    std::unique_ptr<QWebSocket> m_socket;
    std::shared_ptr<StreamController<QString>> m_messages = std::make_shared<StreamController<QString>>();
};

// Runs detached, after dispatchFrame has returned, so it takes its arguments by value or shared
// pointer. A failing handler ends as a warning here.
QCoro::Task<void> pinProbeHandleQuietly(std::shared_ptr<PinChangedHandler> handler, QString senderId, WsMessage message,
                                        std::shared_ptr<TaggedLogger> log) {
    try {
        co_await handler->handle(std::move(senderId), std::move(message));
    } catch (...) {
        log->w(QStringLiteral("Probed pin_changed handling failed"), Json::object(),
               LogError(std::current_exception()));
    }
}

} // namespace

PinStateProbeServiceImpl::PinStateProbeServiceImpl(std::shared_ptr<Clock> clock, std::shared_ptr<Scheduler> scheduler,
                                                   std::shared_ptr<PinChangedHandler> handler,
                                                   AddressVerifiedFn addressVerified, ConnectFn connect)
    : m_clock(std::move(clock)), m_scheduler(std::move(scheduler)), m_handler(std::move(handler)),
      m_addressVerified(std::move(addressVerified)), m_connect(std::move(connect)),
      m_log(AppLogger::tag(QStringLiteral("PinStateProbe"))) {}

PinStateProbeServiceImpl::ConnectFn PinStateProbeServiceImpl::defaultConnect(std::shared_ptr<OutboundPeerLink> link) {
    // The lambda is itself a coroutine, so the captured link lives in the function object and not
    // in the coroutine frame. The ConnectFn must therefore outlive each dial; probePeer ensures
    // this by holding the service, which owns m_connect.
    return [link](QString host, int port,
                  std::chrono::milliseconds timeout) -> QCoro::Task<std::unique_ptr<PinProbeConnection>> {
        std::unique_ptr<QWebSocket> socket = co_await link->connectWebSocket(link->webSocketUrl(host, port), timeout);
        co_return std::make_unique<WebSocketPinProbeConnection>(link, std::move(socket));
    };
}

void PinStateProbeServiceImpl::startPeriodic(LocalDeviceIdFn localDeviceId, PeersFn peers, ShouldProbeFn shouldProbe) {
    // A second call replaces the earlier timer and callbacks.
    m_timer.cancel();
    m_localDeviceId = std::move(localDeviceId);
    m_peers = std::move(peers);
    m_shouldProbe = std::move(shouldProbe);
    // The service owns the timer, so a shared pointer in the callback could keep the service alive
    // through its own timer.
    std::weak_ptr<PinStateProbeServiceImpl> weak = weak_from_this();
    m_timer = m_scheduler->periodic(kInterval, [weak] {
        if (auto self = weak.lock()) {
            self->onTick();
        }
    });
    m_log->i(QStringLiteral("Periodic pin-state probe started"),
             Json{{"intervalSec", static_cast<qint64>(kInterval.count())}});
}

void PinStateProbeServiceImpl::onTick() {
    try {
        if (!m_shouldProbe || !m_shouldProbe()) {
            return;
        }
        // The tick does not wait for the run. Without a local id, probePeers cannot filter out
        // this device.
        detach(probePeers(m_peers ? m_peers() : QList<Peer>(), m_localDeviceId ? m_localDeviceId() : std::nullopt),
               QStringLiteral("pin-state probe run"));
    } catch (...) {
        m_log->w(QStringLiteral("Pin-state probe tick failed"), Json::object(), LogError(std::current_exception()));
    }
}

QCoro::Task<void> PinStateProbeServiceImpl::probePeers(QList<Peer> peers, std::optional<QString> localDeviceId) {
    auto self = shared_from_this();
    const DateTime now = m_clock->now();
    // With a 3 s gap, a call 2.9 s after the last run is dropped and one after exactly 3 s goes
    // ahead.
    if (m_lastRun && now.difference(*m_lastRun) < std::chrono::duration_cast<DateTime::Duration>(kMinGap)) {
        co_return;
    }
    // Set before the candidates are counted, so a run that finds nobody to probe starts the gap
    // too.
    m_lastRun = now;
    QList<Peer> candidates;
    for (const Peer& peer : peers) {
        if (isOnlineLike(peer.status) && (!localDeviceId || peer.id.value() != *localDeviceId)) {
            candidates.append(peer);
        }
    }
    if (candidates.isEmpty()) {
        co_return;
    }
    m_log->d(QStringLiteral("Probing online peers for authoritative pin state"),
             Json{{"peerCount", static_cast<qint64>(candidates.size())}});
    // Started together; each runs until its first wait before the next starts.
    std::vector<QCoro::Task<void>> probes;
    probes.reserve(static_cast<size_t>(candidates.size()));
    for (const Peer& peer : candidates) {
        probes.push_back(probePeer(peer));
    }
    // The probes overlap, so waiting for them in order takes about as long as the slowest one, not
    // their sum.
    for (QCoro::Task<void>& probe : probes) {
        co_await std::move(probe);
    }
}

QCoro::Task<void> PinStateProbeServiceImpl::probePeer(Peer peer) {
    auto self = shared_from_this();
    const QString id = peer.id.value();
    // Nothing suspends between this check and the insert, so two runs cannot both claim the peer.
    // Each way out after the insert must remove the id, or the peer would not be probed again.
    if (m_probing.contains(id)) {
        co_return;
    }
    m_probing.insert(id);
    try {
        std::unique_ptr<PinProbeConnection> connection;
        QString address;
        // Addresses are tried one after another and the first that connects wins. A failed dial
        // only moves on to the next, so two dead addresses can cost about 2 x 2 s before a third
        // is tried.
        for (const QString& candidate : peer.connectIps()) {
            try {
                connection = co_await m_connect(candidate, peer.port, kConnectTimeout);
            } catch (...) {
                connection.reset();
            }
            if (connection) {
                address = candidate;
                break;
            }
        }
        if (!connection) {
            m_probing.remove(id);
            co_return;
        }
        // Shared by all frames of this connection, so its address is reported at most once.
        auto reported = std::make_shared<bool>(false);
        std::weak_ptr<PinStateProbeServiceImpl> weak = self;
        Subscription listening = connection->messages().listen(
            [weak, peer, address, reported](const QString& text) {
                if (auto alive = weak.lock()) {
                    alive->dispatchFrame(peer, address, text, *reported);
                }
            },
            [](std::exception_ptr) {});
        co_await m_scheduler->delay(kListenFor);
        listening.cancel();
        // The id is released before the close, so a slow close does not hold up the next probe of
        // this peer.
        m_probing.remove(id);
        co_await connection->close();
    } catch (...) {
        // The connection was local to the try block and is already destroyed here; for a WebSocket
        // connection that aborts the socket.
        m_probing.remove(id);
        m_log->d(QStringLiteral("Pin-state probe of a peer failed"),
                 Json{{"peerId", id}, {"error", describeException(std::current_exception())}});
    }
}

void PinStateProbeServiceImpl::dispatchFrame(const Peer& peer, const QString& address, const QString& text,
                                             bool& reported) {
    try {
        const std::optional<Json> value = parseWsFrame(text);
        if (!value || !value->is_object()) {
            return;
        }
        const WsMessage message = WsMessage::fromJson(*value);
        if (message.type() != QLatin1String("pin_changed")) {
            return;
        }
        const QString id = peer.id.value();
        // Each pin_changed frame goes to the handler, whether or not it proves the address. The
        // message is copied, so the payload pointer taken below stays valid.
        detach(
            pinProbeHandleQuietly(m_handler, QString::fromLatin1(PinChangedHandler::kProbePrefix) + id, message, m_log),
            QStringLiteral("probed pin_changed"));
        const Json* payload = message.payload();
        if (reported || payload == nullptr) {
            return;
        }
        const auto deviceId = payload->find("device_id");
        // If the peer is "d2" and the frame says "d3", the frame has been handed on but the
        // address is not reported.
        if (deviceId != payload->end() && deviceId->is_string() && deviceId->get<QString>() == id) {
            // The address answered with the peer's own id: evidence for the registry.
            reported = true;
            if (m_addressVerified) {
                m_addressVerified(peer, address);
            }
        }
    } catch (...) {
        // A frame that does not parse says nothing.
    }
}

std::shared_ptr<PinStateProbeService> createPinStateProbeService(
    std::shared_ptr<Clock> clock, std::shared_ptr<Scheduler> scheduler, std::shared_ptr<PinChangedHandler> handler,
    PinStateProbeServiceImpl::AddressVerifiedFn addressVerified, PinStateProbeServiceImpl::ConnectFn connect) {
    // Shared ownership is required: shared_from_this() in the probes throws without it.
    return std::make_shared<PinStateProbeServiceImpl>(std::move(clock), std::move(scheduler), std::move(handler),
                                                      std::move(addressVerified), std::move(connect));
}

} // namespace tovrin
