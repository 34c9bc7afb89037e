#pragma once

#include "core/infrastructure/mdns_platform/dns_sd_plugin.h"
#include "core/util/completer.h"
#include "core/util/date_time.h"
#include "core/util/either.h"
#include "core/util/scheduler.h"
#include "core/util/stream.h"
#include "core/util/subscription.h"
#include "features/lan_discovery/domain/services/mdns_platform_config.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"

#include <QMap>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tovrin {

class CategorizedLogger;
class ServiceLostDebounceManager;
class WallClock;

// Keeps the platform browse alive: starts it with retries, restarts it with back-off and a breaker,
// climbs the saturation ladder (full teardowns, then the deep reset and its quiet window), and guards
// the refreshes. It knows nothing of what the browse finds: every raw event goes to the back-end, and
// at its turns (a new session, a restarted browse, the deep reset) it tells the back-end through hooks.
// Lives on the main thread; every callback checks that the object is still alive.
class PlatformMdnsBrowseSupervisor {
public:
    static constexpr const char* kTag = "PlatformMdns";
    static constexpr const char* kServiceType = "_velk-sync._tcp";

    static constexpr std::chrono::seconds kStartRetryDelay{2};
    static constexpr std::chrono::seconds kRestartBaseDelay{2};
    static constexpr int kRestartLimit = 5;
    static constexpr std::chrono::seconds kRestartQuietReset{60};
    static constexpr std::array<std::chrono::seconds, 4> kSaturationLadder{
        std::chrono::seconds(30), std::chrono::seconds(60), std::chrono::seconds(120), std::chrono::seconds(300)};
    static constexpr int kTopRung = 3;
    static constexpr std::chrono::seconds kSaturationActiveWindow{600};
    static constexpr int kTopRungCyclesUntilDeepReset = 3;
    static constexpr std::chrono::seconds kDeepResetQuiet{60};
    static constexpr std::chrono::seconds kSaturationCheckDelay{90};
    static constexpr std::chrono::seconds kNoAuthMinDelay{10};
    static constexpr std::chrono::seconds kStopConfirmTimeout{2};
    static constexpr std::chrono::seconds kRefreshChokePoint{30};
    static constexpr std::chrono::seconds kLostSuppressionAfterRefresh{30};
    static constexpr std::chrono::seconds kSwallowedSummaryWindow{60};

    // The announcement's operations a recovery needs: a full teardown brings it back, the deep reset
    // withdraws it until the cold start.
    struct Announcement {
        std::function<QCoro::Task<void>()> stop;
        std::function<QCoro::Task<void>()> restartAfterTeardown;
    };

    // What the back-end does at the browse's turns; all are set.
    struct Hooks {
        // Every raw event of the running browse, after the supervisor's own bookkeeping. What it throws is
        // logged.
        std::function<void(const DnsSdBrowseEvent&)> event;
        // The browse started or came back: known services are re-resolved in a burst, for this reason.
        std::function<void(const QString& reason)> resolveBurst;
        // A new browse session: what the previous one learnt about services (beyond their TXT) goes.
        std::function<void()> newSession;
        // The deep reset: every resolve request, in flight, queued or to be retried, is released.
        std::function<void()> releaseRequests;
    };

    // `lostDebounce` is the back-end's: a refresh clears it and holds losses back; it outlives this object.
    PlatformMdnsBrowseSupervisor(std::shared_ptr<DnsSdPlugin> plugin, MdnsPlatformConfig config,
                                 std::shared_ptr<MdnsSaturationState> saturation,
                                 ServiceLostDebounceManager& lostDebounce, Announcement announcement, Hooks hooks,
                                 std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> wallClock,
                                 std::shared_ptr<CategorizedLogger> logger);
    ~PlatformMdnsBrowseSupervisor();
    PlatformMdnsBrowseSupervisor(const PlatformMdnsBrowseSupervisor&) = delete;
    PlatformMdnsBrowseSupervisor& operator=(const PlatformMdnsBrowseSupervisor&) = delete;

    // Starts browsing in the background and asks for the cold-start burst; only warns when already browsing.
    void start();
    // No more restarts; the browse is stopped once the platform confirms it, or after kStopConfirmTimeout.
    QCoro::Task<void> stop();
    // A new browse session, unless throttled or owned by the saturation ladder; also ends a broken
    // circuit and starts a browse that is not running.
    QCoro::Task<void> refresh(bool force);
    // Whether known services may be re-resolved now: not in the deep-reset quiet window nor while the
    // platform is saturated (said in the log, with the reason).
    bool mayRefreshResolves(const QString& reason);
    // An event or request not acted on, by reason; summed up in one line at most once a window.
    void noteSwallowedEvent(const QString& reason);

    // The running browse's browser; none between a stop and the next start.
    const std::shared_ptr<DnsSdBrowser>& browser() const { return m_browser; }
    bool isDeepResetQuiet() const { return m_saturation->isFrozen(); }
    Stream<Unit> fatalEvents() const { return m_fatal.stream(); }

    bool isDiscovering() const { return m_discovering; }
    bool isCircuitBroken() const { return m_circuitBroken; }
    int restartCount() const { return m_restartCount; }
    int ladderAttempt() const { return m_ladderAttempt; }
    int topRungCycles() const { return m_topRungCycles; }
    int forcedLadderAttempt() const { return m_forcedLadderAttempt; }
    int noAuthStreak() const { return m_noAuthStreak; }
    bool hasPendingRestart() const { return m_restartTimer.isActive(); }

private:
    QCoro::Task<void> startWithRetry(int attempt = 0);
    void handleRawEvent(const DnsSdBrowseEvent& event);
    void handleStreamError(const std::exception_ptr& error);
    void handleStreamDone();
    void scheduleStreamRestart(bool countsTowardsBreaker = true,
                               std::optional<std::chrono::seconds> minDelay = std::nullopt);
    void handleSaturation();
    QCoro::Task<void> recoverBrowse(bool fullTeardown);
    QCoro::Task<void> recoverBrowseFromTimer(bool fullTeardown);
    QCoro::Task<void> deepReset();
    void onQuietWindowElapsed();
    QCoro::Task<void> coldStartAfterDeepReset();
    // Awaits the step and logs its failure under the message; false when this object went away meanwhile.
    QCoro::Task<bool> awaitLogged(QCoro::Task<void> step, QString failureMessage);
    void armSaturationRecoveryCheck();
    void onSaturationCheck();
    QCoro::Task<void> stopDiscoveryConfirmed();
    void cancelEventSubscription();
    void restartBrowseInBackground();
    bool saturationActive() const;
    std::chrono::seconds ladderDelay() const;
    DateTime now() const;
    QCoro::Task<void> joinInFlight();

    std::shared_ptr<DnsSdPlugin> m_plugin;
    MdnsPlatformConfig m_config;
    std::shared_ptr<MdnsSaturationState> m_saturation;
    ServiceLostDebounceManager& m_lostDebounce;
    Announcement m_announcement;
    Hooks m_hooks;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<WallClock> m_wallClock;
    std::shared_ptr<CategorizedLogger> m_log;
    StreamController<Unit> m_fatal;

    bool m_discovering = false;
    bool m_circuitBroken = false;
    int m_restartCount = 0;
    std::optional<DateTime> m_lastRestartScheduledAt;
    Timer m_restartTimer;
    DateTime m_browseStartedAt = DateTime::fromMicrosecondsSinceEpoch(0, false);
    std::shared_ptr<DnsSdBrowser> m_browser;
    Subscription m_eventSubscription;
    std::optional<Completer<void>> m_stopConfirmation;
    std::optional<Completer<void>> m_inFlight;
    int m_noAuthStreak = 0;
    int m_ladderAttempt = 0;
    std::optional<DateTime> m_lastSaturationAt;
    int m_forcedLadderAttempt = -1;
    int m_topRungCycles = 0;
    Timer m_quietTimer;
    Timer m_saturationCheckTimer;
    std::optional<DateTime> m_saturationCheckArmedAt;
    Timer m_lostSuppressionTimer;
    QMap<QString, int> m_swallowedCounts;
    std::optional<DateTime> m_lastSwallowedSummaryAt;

    // Cleared on destruction: a coroutine or callback that resumes later then touches nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tovrin
