#pragma once

#include "features/project_sharing/data/joiner/joiner_sync_session.h"
#include "features/project_sharing/domain/entities/qr_payload.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace tovrin {

class JoinerChunkProcessor;
class LanDialer;
class RetryJitter;
class Scheduler;
class TaggedLogger;
class WallClock;

// Decides what follows the end of the connection to the owner: nothing (the owner stopped, or the join
// ended), a report that the owner is gone, or up to three tries to reach the owner again within 120 s,
// each followed by "transfer_resume_request" from what this device really holds.
class JoinerReconnectHandler : public std::enable_shared_from_this<JoinerReconnectHandler> {
public:
    static constexpr int kMaxAttempts = 3;
    static constexpr std::chrono::seconds kWindow{120};
    static constexpr std::chrono::milliseconds kBaseDelay{2000};
    static constexpr std::chrono::milliseconds kTryTimeout{5000};

    // Makes a freshly opened socket the session's connection and listens to it.
    using AdoptChannel = std::function<void(std::unique_ptr<QWebSocket> socket)>;

    JoinerReconnectHandler(std::shared_ptr<JoinerSyncSession> session, std::shared_ptr<JoinerChunkProcessor> processor,
                           std::shared_ptr<LanDialer> dialer, std::shared_ptr<Scheduler> scheduler,
                           std::shared_ptr<const WallClock> wallClock, std::shared_ptr<RetryJitter> jitter,
                           std::shared_ptr<TaggedLogger> log, AdoptChannel adopt);

    // Each join gives the offer and this device's id.
    void setOffer(QrPayload offer, QString deviceId);

    // The stream of the connection to the owner ended.
    void onConnectionClosed();
    // Nobody waits for it.
    QCoro::Task<void> attemptReconnect();

    // The pause before attempt n (1…3) for a draw r in [0, 1): 2^(n−1) × 2000 ms × (0.6 + 0.8 r), in whole
    // milliseconds.
    static std::chrono::milliseconds delayFor(int attempt, double draw);

private:
    QCoro::Task<bool> tryOnce(int attempt, quint64 generation);
    bool joinGoesOn(quint64 generation) const;

    std::shared_ptr<JoinerSyncSession> m_session;
    std::shared_ptr<JoinerChunkProcessor> m_processor;
    std::shared_ptr<LanDialer> m_dialer;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<const WallClock> m_wallClock;
    std::shared_ptr<RetryJitter> m_jitter;
    std::shared_ptr<TaggedLogger> m_log;
    AdoptChannel m_adopt;
    std::optional<QrPayload> m_offer;
    QString m_deviceId;
};

} // namespace tovrin
