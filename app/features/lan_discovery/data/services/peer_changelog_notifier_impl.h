#pragma once

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/runtime/retry_jitter.h"
#include "core/shared/logger/categorized_logger.h"
#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "core/util/stoppable_waits.h"
#include "core/util/wall_clock.h"
#include "features/lan_discovery/data/services/peer_input_bounds.h"
#include "features/lan_discovery/domain/services/lan_dialer.h"
#include "features/lan_discovery/domain/services/peer_changelog_notifier.h"
#include "features/lan_discovery/domain/services/peer_manager_service.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <memory>

namespace tovrin {

// Pushes this device's change-record metadata to every online peer over a short-lived connection to
// the peer's own server, one frame each, and applies the pushes that peers send here. Sends are
// fire-and-forget: a peer that does not answer is retried, then deferred, then left alone until its
// address changes or the re-arm window passes. Every wait of a send is bounded, so silent peers never
// pile up pending sends; at quit (stop) the pauses end at once and no further attempt starts.
class PeerChangelogNotifierImpl final : public PeerChangelogNotifier {
public:
    static constexpr auto kType = "changelog_counts_update";
    static constexpr int kAttempts = 4;
    // The base waits after the first, second and third failed attempt.
    static constexpr std::array<std::chrono::milliseconds, 3> kRetryDelays{
        std::chrono::milliseconds(500), std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)};
    static constexpr std::chrono::milliseconds kMinSendInterval{500};
    static constexpr std::chrono::seconds kDeferral{30};
    static constexpr std::chrono::seconds kSilenceWindow{180};
    // Deferred pushes in a row before a failing peer is silenced.
    static constexpr int kDeferralsBeforeSilence = 7;
    static constexpr std::chrono::seconds kConnectTimeout{3};
    static constexpr std::chrono::seconds kCloseWait{2};

    // clock stamps the envelope; wallClock is the now of the per-peer bookkeeping (it moves with the
    // scheduler's time). The dialer is made at the first send and shared by all later ones.
    PeerChangelogNotifierImpl(std::shared_ptr<Clock> clock, std::shared_ptr<PeerManagerService> registry,
                              std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> wallClock,
                              std::shared_ptr<RetryJitter> jitter,
                              std::function<std::shared_ptr<LanDialer>()> makeDialer);

    QCoro::Task<void> notifyPeers(LocalDeviceInfo info) override;
    QCoro::Task<void> handleIncomingUpdate(WsMessage message, std::optional<QString> senderAddress) override;
    void stop() override;

    // The payload of a push of this info, keys in wire order; optional keys absent, not null.
    static Json countsPayload(const LocalDeviceInfo& info);
    // The wait before the next attempt: base × (0.6 + 0.8 r), in whole microseconds.
    static std::chrono::microseconds jitteredDelay(std::chrono::milliseconds base, double r);

private:
    // What the sends share with the notifier for the quit; they hold it, so it outlives the notifier.
    struct QuitState {
        explicit QuitState(std::shared_ptr<Scheduler> scheduler) : waits(std::move(scheduler)) {}
        StoppableWaits waits;
        // Sockets of sends waiting for their close to be answered: cut off at once at quit.
        QList<QPointer<QWebSocket>> closing;
        int sendsInFlight = 0;
    };

    bool isEligible(const Peer& peer, const DateTime& now);
    QCoro::Task<void> sendToPeer(Peer peer, QString text);
    // One connect, one frame, one close; true when the frame was written.
    QCoro::Task<bool> deliver(QString url, QString text);
    void forgetFailures(const QString& peerId);
    void noteFailedPush(const Peer& peer);
    std::shared_ptr<LanDialer> dialer();

    std::shared_ptr<PeerManagerService> m_registry;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<CategorizedLogger> m_log;
    QHash<QString, DateTime> m_lastAttempts;
    QHash<QString, DateTime> m_deferrals;
    QHash<QString, int> m_deferralCounts;
    QHash<QString, QString> m_silencedAddresses;
    QHash<QString, DateTime> m_silencedTimes;
    std::function<std::shared_ptr<LanDialer>()> m_makeDialer;
    std::shared_ptr<LanDialer> m_dialer;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<WallClock> m_wallClock;
    std::shared_ptr<RetryJitter> m_jitter;
    PeerInputGuard m_guard;
    std::shared_ptr<QuitState> m_quit;
    // Sends run on after a caller is gone; they stop touching the notifier once it is destroyed.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tovrin
