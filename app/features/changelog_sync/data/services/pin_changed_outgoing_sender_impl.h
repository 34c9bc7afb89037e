#pragma once

#include "core/domain/services/sync/pin_changed_outgoing_sender.h"
#include "core/util/scheduler.h"
#include "core/util/stoppable_waits.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <array>
#include <chrono>
#include <exception>
#include <memory>
#include <vector>

class QWebSocket;

namespace tovrin {

class CategorizedLogger;
class OutboundPeerLink;
struct PinAckWait;
class RetryJitter;

// The one-shot sender. Every connection goes through the one dialer behind the link; each call owns
// its socket and keeps no state between calls, apart from the sockets held open after an
// acknowledgement wait until their close. At quit (stop) the pauses between attempts end, no attempt
// starts any more, and a connection in flight is cut off rather than closed gracefully.
class PinChangedOutgoingSenderImpl final : public PinChangedOutgoingSender {
public:
    // Pauses after a failed attempt 1, 2, 3, 4; later attempts reuse the last.
    static constexpr std::array<std::chrono::milliseconds, 4> kRetryPauses{
        std::chrono::milliseconds(300), std::chrono::milliseconds(700), std::chrono::seconds(2),
        std::chrono::seconds(4)};
    static constexpr double kJitterLow = 0.6;
    static constexpr double kJitterSpan = 0.8;
    static constexpr std::chrono::milliseconds kFlushDelay{250};
    static constexpr std::chrono::milliseconds kConnectTimeout{2000};
    static constexpr std::chrono::milliseconds kCloseWait{2000};
    static constexpr std::chrono::milliseconds kAckWait{2000};
    static constexpr std::chrono::milliseconds kHoldOpen{60000};

    PinChangedOutgoingSenderImpl(std::shared_ptr<OutboundPeerLink> link, std::shared_ptr<Scheduler> scheduler,
                                 std::shared_ptr<RetryJitter> jitter, std::shared_ptr<CategorizedLogger> log);

    QCoro::Task<bool> send(QString host, WsMessage message, int port,
                           std::optional<int> maxAttemptsOverride = std::nullopt) override;
    QCoro::Task<AckAwareSendResult> sendAwaitingAck(QString requestId, QString ackType, QString host,
                                                    std::optional<int> maxAttemptsOverride, WsMessage message,
                                                    std::function<void(const WsMessage&)> onOtherFrame,
                                                    int port) override;

    // A socket that is not connected (57 on BSD and macOS, 107 on Linux, 10057 on Windows) will not
    // connect by trying again; every other failure may.
    static bool isUnretryableSocketFailure(std::exception_ptr error);

    // The pause before the attempt after `attempt` (1-based) with the draw in [0, 1) applied.
    static std::chrono::milliseconds pauseAfter(int attempt, double draw);

    // At quit: closes every socket still held open after its acknowledgement wait now (each within the
    // close wait) instead of at the end of its minute, so that none outlives the services it runs on.
    QCoro::Task<void> closeHeldSockets();
    // At quit, before closeHeldSockets: pending pauses end at once, no new attempt starts, acknowledgement
    // waits end unacknowledged, and sockets waiting for their close are cut off.
    void stop();
    bool isStopped() const { return m_waits.isStopped(); }
    // Sockets held open after their acknowledgement wait, not yet closed.
    size_t heldSocketCount() const { return m_held->size(); }

private:
    QCoro::Task<bool> sendWithRetries(QString host, WsMessage message, int port,
                                      std::optional<int> maxAttemptsOverride);
    // Closes within the close wait, cut off at once at quit.
    QCoro::Task<void> closeOrCut(std::shared_ptr<QWebSocket> socket);

    struct HeldSocket {
        std::shared_ptr<QWebSocket> socket;
        QString uri;
        Timer closing;
    };
    // Keeps the socket open (its listener on) for kHoldOpen, then closes it.
    void holdOpen(std::shared_ptr<QWebSocket> socket, QString uri);

    std::shared_ptr<OutboundPeerLink> m_link;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<RetryJitter> m_jitter;
    std::shared_ptr<CategorizedLogger> m_log;
    std::shared_ptr<std::vector<HeldSocket>> m_held = std::make_shared<std::vector<HeldSocket>>();
    StoppableWaits m_waits;
    // Sockets waiting for their close to be answered, and acknowledgement waits under way.
    QList<QPointer<QWebSocket>> m_closing;
    std::vector<std::weak_ptr<PinAckWait>> m_ackWaits;
    int m_sendsInFlight = 0;
};

std::shared_ptr<PinChangedOutgoingSender> createPinChangedOutgoingSender(std::shared_ptr<OutboundPeerLink> link,
                                                                         std::shared_ptr<Scheduler> scheduler,
                                                                         std::shared_ptr<RetryJitter> jitter);

} // namespace tovrin
