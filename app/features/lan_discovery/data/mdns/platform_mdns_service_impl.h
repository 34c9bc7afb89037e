/*
 * Ties browsing, resolving and publishing over DNS-SD into one object whose methods share plain
 * members without locking. Service names come in two forms, raw as asked for and normalized with
 * the collision suffix stripped, and each container keeps to one of them. Requests from sightings,
 * retry timers and bursts meet in resolveNow, which gives them a slot or queues them;
 * completeResolve frees the slot and takes the next. The constructor relies on the order in which
 * the members are declared.
 */
#pragma once

#include "core/infrastructure/mdns_platform/dns_sd_plugin.h"
#include "core/util/completer.h"
#include "core/util/date_time.h"
#include "core/util/scheduler.h"
#include "features/lan_discovery/data/mdns/mdns_browse_event.h"
#include "features/lan_discovery/data/mdns/mdns_instance_roster.h"
#include "features/lan_discovery/data/mdns/service_lost_debounce_manager.h"
#include "features/lan_discovery/domain/services/local_network_permission_state.h"
#include "features/lan_discovery/domain/services/mdns_platform_config.h"
#include "features/lan_discovery/domain/services/mdns_saturation_state.h"
#include "features/lan_discovery/domain/services/mdns_service.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <array>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tovrin {

// Forward declarations are enough for these four, as the class holds them only through shared_ptr.
class CategorizedLogger;
class Clock;
class MdnsBroadcastManager;
class WallClock;

// The default mDNS back-end, over the system's DNS-SD service (the plug-in's browser and the advertiser).
// It keeps the browse alive (restart back-off and breaker, the saturation ladder, the deep reset),
// resolves what it finds through at most two outstanding requests, turns resolved records into
// announcements and publishes this device through the advertiser. An instance lost for good is forgotten,
// and what is held about instances is bounded by the roster. Lives on the main thread; every callback
// checks that the object is still alive.
class PlatformMdnsServiceImpl final : public MdnsService {
public:
    static constexpr const char* kTag = "PlatformMdns";
    static constexpr const char* kServiceType = "_velk-sync._tcp";
    // Joined with the device id by instanceNameOf to form the published name.
    static constexpr const char* kInstancePrefix = "velk-sync-";

    // Browse.
    static constexpr std::chrono::seconds kStartRetryDelay{2};
    static constexpr std::chrono::seconds kRestartBaseDelay{2};
    static constexpr int kRestartLimit = 5;
    static constexpr std::chrono::seconds kRestartQuietReset{60};
    static constexpr std::array<std::chrono::seconds, 4> kSaturationLadder{
        std::chrono::seconds(30), std::chrono::seconds(60), std::chrono::seconds(120), std::chrono::seconds(300)};
    // Index of the last ladder entry, 300 s. It has to follow if kSaturationLadder changes length.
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
    // Resolving.
    static constexpr int kMaxResolvesInFlight = 2;
    // Reached by time-outs and named failures together: one of each is enough to stop asking for a
    // service in this session.
    static constexpr int kUnansweredLimit = 2;
    // Must not exceed the length of kResolveRetryDelays, which is indexed by the number of retries
    // already made.
    static constexpr int kMaxResolveRetries = 3;
    static constexpr std::array<std::chrono::seconds, 3> kResolveRetryDelays{
        std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(10)};
    // Measured from the moment the burst is armed, so the last beat comes after 40 s, not after
    // the sum of 77 s.
    static constexpr std::array<std::chrono::seconds, 5> kBurstOffsets{
        std::chrono::seconds(2), std::chrono::seconds(5), std::chrono::seconds(10), std::chrono::seconds(20),
        std::chrono::seconds(40)};
    // A TXT exactly this old is already stale. As it is longer than the 40 s of a burst, a service
    // parsed during one is not asked for again by its later beats.
    static constexpr std::chrono::seconds kFreshTxtAge{45};
    // Events.
    static constexpr std::chrono::seconds kMalformedReportWindow{60};
    static constexpr std::chrono::seconds kCollisionLogInterval{30};
    static constexpr int kCollisionLogMemory = 64;
    static constexpr std::chrono::seconds kCollisionLogForgetAfter{150};

    // The advertiser's operations as this back-end uses them; by default those of the
    // `MdnsBroadcastManager` it was built with. Tests may put their own in.
    struct Advertiser {
        // Also the mark of a filled-in Advertiser: if this one is empty, the constructor ignores
        // the rest and wraps the broadcast manager.
        std::function<QCoro::Task<void>(MdnsTxtAttributes, QString, int)> start;
        // The last argument is the force flag: false for an ordinary update, true after a network
        // change.
        std::function<QCoro::Task<void>(MdnsTxtAttributes, QString, int, bool)> update;
        std::function<QCoro::Task<void>()> stop;
        std::function<QCoro::Task<void>()> restartAfterTeardown;
        std::function<bool()> isAnnouncing;

        static Advertiser of(std::shared_ptr<MdnsBroadcastManager> manager);
    };

    PlatformMdnsServiceImpl(std::shared_ptr<MdnsBroadcastManager> broadcastManager, std::shared_ptr<Clock> clock,
                            MdnsPlatformConfig config, std::shared_ptr<LocalNetworkPermissionState> permission,
                            std::shared_ptr<MdnsSaturationState> saturation, std::shared_ptr<DnsSdPlugin> plugin,
                            std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> wallClock,
                            std::shared_ptr<CategorizedLogger> logger, Advertiser advertiser = {},
                            int instanceLimit = MdnsInstanceRoster::kMaxInstances);
    ~PlatformMdnsServiceImpl() override;
    // The roster and the timers hold lambdas that captured `this`, so a copy would act on the
    // original. Deleting the copy operations also leaves the class without implicit moves.
    PlatformMdnsServiceImpl(const PlatformMdnsServiceImpl&) = delete;
    PlatformMdnsServiceImpl& operator=(const PlatformMdnsServiceImpl&) = delete;

    Stream<DeviceAnnouncement> startDiscovery() override;
    QCoro::Task<void> stopDiscovery() override;
    QCoro::Task<void> announcePresence(const LocalDeviceInfo& info) override;
    QCoro::Task<void> updateAnnouncement(const LocalDeviceInfo& info) override;
    QCoro::Task<void> stopAnnouncing() override;
    QCoro::Task<void> reannounceOnNetworkChange(const LocalDeviceInfo& info) override;
    // Returns without waiting for an answer.
    QCoro::Task<void> resolveService(const QString& serviceName) override;
    QCoro::Task<void> refreshDiscovery(bool force) override;
    QCoro::Task<void> refreshResolves(const QString& reason) override;
    Stream<QString> peerSeenStream() const override { return m_seen.stream(); }
    // Fed by m_lostDebounce, which is built with this controller.
    Stream<DeviceId> onPeerLost() const override { return m_lost.stream(); }
    Stream<Unit> fatalNetworkEventStream() const override { return m_fatal.stream(); }
    bool isLegacyStack() const override { return false; }
    bool reannouncesUnchangedAdvert() const override { return false; }

    // Whether the raw event proves that the local network is reachable: a found, resolved or updated
    // service that is not this device's own.
    static bool isLocalNetworkEvidence(const DnsSdBrowseEvent& event, const std::optional<QString>& ownDeviceId);
    // A collision-suffixed instance whose "ann_epoch" is older than the cached one's.
    static bool isStaleSuffixedGhost(const QString& rawName, const MdnsAttributeMap& incoming,
                                     const MdnsAttributeMap& cached);

    // The devices the peer list shows: their instances are kept however many others there are.
    void setListedDeviceIds(MdnsInstanceRoster::ListedDeviceIds listed) {
        m_roster.setListedDeviceIds(std::move(listed));
    }

    // For tests and diagnostics.
    bool isDiscovering() const { return m_discovering; }
    bool isCircuitBroken() const { return m_circuitBroken; }
    int restartCount() const { return m_restartCount; }
    int ladderAttempt() const { return m_ladderAttempt; }
    int topRungCycles() const { return m_topRungCycles; }
    int forcedLadderAttempt() const { return m_forcedLadderAttempt; }
    int noAuthStreak() const { return m_noAuthStreak; }
    bool hasPendingRestart() const { return m_restartTimer.isActive(); }
    const std::optional<QString>& ownDeviceId() const { return m_ownDeviceId; }
    // Refers to the live set, which changes when an instance is forgotten or a session is reset;
    // copy it to keep a snapshot.
    const QSet<QString>& browsedNames() const { return m_browsed; }
    QStringList resolvesInFlight() const;
    const QStringList& resolveQueue() const { return m_resolveQueue; }
    // Expects the normalized name; a raw one with a suffix reads as 0, just like a service that
    // has not failed.
    int unansweredCount(const QString& normalizedName) const { return m_unanswered.value(normalizedName); }
    const ServiceLostDebounceManager& lostDebounce() const { return m_lostDebounce; }
    QStringList servicesNeedingResolution() const;
    // Instances anything is held about, and the largest number of entries any one per-instance map holds.
    int instancesHeld() const { return m_roster.size(); }
    int largestInstanceMap() const;

private:
    // One outstanding request. The slot owns its time-out, so erasing it from m_slots ends both
    // together.
    struct ResolveSlot {
        QString normalizedName;
        // The name passed to the browser, suffix included. If empty, handleResolveFailed falls
        // back on the normalized one.
        QString rawName;
        Timer timer;
    };

    // Browse lifecycle and recovery.
    QCoro::Task<void> startWithRetry(int attempt = 0);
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
    void noteSwallowedEvent(const QString& reason);
    bool saturationActive() const;
    std::chrono::seconds ladderDelay() const;
    DateTime now() const;
    DateTime utcNow() const;
    QCoro::Task<void> joinInFlight();

    // Resolving.
    void requestResolutionIfNeeded(const QString& rawName);
    void resolveNow(const QString& rawName);
    void dispatchResolve(const QString& rawName, const QString& normalizedName);
    void onResolveSlotTimeout(const QString& normalizedName);
    // Time-outs, reported failures and dispatches that threw all end here. Removing a slot by
    // other means would leave the queue waiting.
    void completeResolve(const QString& normalizedName);
    void noteUnansweredResolve(const QString& normalizedName);
    // The name is the raw one if the plug-in knows it, nullopt if it cannot tell which request
    // failed.
    void handleResolveFailed(const std::optional<QString>& serviceName);
    // Takes the raw name, since the retry has to ask for the same instance; the roster is checked
    // with the normalized one.
    void scheduleResolveRetry(const QString& name);
    void forgetResolveRetry(const QString& name);
    void scheduleResolveBurst(const QString& reason);
    void onBurstTimer(std::chrono::seconds offset, const QString& reason);
    void cancelResolveBurst();
    void cancelResolveRetries();
    void resetSessionResolveState();
    void clearResolveQueue();
    bool isKnownThisSession(const QString& normalizedName) const;
    bool holdsSlot(const QString& normalizedName) const;
    bool isOwnName(const QString& normalizedName) const;
    // Per-instance state: whether any is held, dropping all of it (whether any was), the device ids of one.
    bool holdsAnythingAbout(const QString& normalizedName) const;
    // Leaves the roster's own entry and running slots alone; whoever calls it outside the roster
    // removes the entry too.
    bool forgetInstance(const QString& normalizedName);
    QStringList deviceIdsOf(const QString& normalizedName) const;
    std::optional<qint64> secondsSinceParsed(const QString& normalizedName) const;
    // Read from the configuration for each request, so it is a setting, unlike the fixed delays
    // above.
    std::chrono::milliseconds resolveSlotTimeout() const { return m_config.resolveSlotTimeout; }
    // Taken from the shared saturation state. While it holds, resolveNow drops requests without
    // queueing them.
    bool deepResetQuiet() const { return m_saturation->isFrozen(); }

    // Events.
    void handleRawEvent(const DnsSdBrowseEvent& event);
    void noteBrowseActivity(const DnsSdBrowseEvent& event);
    void handleMappedEvent(const MdnsBrowseEvent& event);
    void handleServiceFound(const MdnsServiceFound& event);
    void handleResolvedService(const MdnsAttributeMap& attributes, const std::optional<QString>& host,
                               const QStringList& ipv4Addresses, int port, const QString& name);
    void emitPeerSeen(const QString& deviceId);
    void noteMalformedTxt(const QString& serviceName, const QStringList& keys);
    bool shouldLogCollision(const QString& normalizedName);
    void noteOwnDevice(const LocalDeviceInfo& info);
    static QString instanceNameOf(const LocalDeviceInfo& info);

    // The collaborators come first because the initialisers of m_advertiser, m_lostDebounce and
    // m_roster read them. Moving one below its user would hand over a member not yet constructed.
    std::shared_ptr<MdnsBroadcastManager> m_broadcastManager;
    std::shared_ptr<Clock> m_clock;
    MdnsPlatformConfig m_config;
    std::shared_ptr<LocalNetworkPermissionState> m_permission;
    std::shared_ptr<MdnsSaturationState> m_saturation;
    std::shared_ptr<DnsSdPlugin> m_plugin;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<WallClock> m_wallClock;
    std::shared_ptr<CategorizedLogger> m_log;
    Advertiser m_advertiser;

    StreamController<DeviceAnnouncement> m_announcements;
    // Has to stay above m_lostDebounce, whose constructor receives it.
    StreamController<DeviceId> m_lost;
    StreamController<QString> m_seen;
    StreamController<Unit> m_fatal;
    // Taken from m_announcements by its default initialiser, so it must be declared after it.
    Stream<DeviceAnnouncement> m_announcementStream = m_announcements.stream();
    // Owns the attribute cache, which outlives a browse session and is consulted by resolving, the
    // roster and the bookkeeping alike.
    ServiceLostDebounceManager m_lostDebounce;

    // Browse state.
    bool m_discovering = false;
    bool m_circuitBroken = false;
    int m_restartCount = 0;
    std::optional<DateTime> m_lastRestartScheduledAt;
    Timer m_restartTimer;
    DateTime m_browseStartedAt = DateTime::fromMicrosecondsSinceEpoch(0, false);
    // Null means that no resolve can be sent: resolveNow refuses, and completeResolve stops
    // refilling the slots.
    std::shared_ptr<DnsSdBrowser> m_browser;
    Subscription m_eventSubscription;
    // Released by the destructor if still open, as is m_inFlight, so that no coroutine stays
    // suspended on them.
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

    // Resolve state (one browse session).
    QSet<QString> m_browsed;
    // Raw names, so entries are stripped before they are compared with an instance.
    QSet<QString> m_suffixedResolved;
    // In order of dispatch: the front is the oldest request, which is given up when a failure
    // comes without a name.
    std::list<ResolveSlot> m_slots;
    // Raw names, first in, first out, without exact duplicates. Whether a name is still worth
    // asking is checked when it is taken off, not while it waits.
    QStringList m_resolveQueue;
    // By normalized name, so an instance and its suffixed copies share one count. No entry means
    // 0.
    QHash<QString, int> m_unanswered;
    // By raw name, from 1 to kMaxResolveRetries. The entry stays after its timer has run, which is
    // how the next failure knows its delay.
    QHash<QString, int> m_retryCounts;
    // By raw name, pending retries only: a timer removes its own entry when it runs.
    std::map<QString, Timer> m_retryTimers;
    // May still hold timers that have run; scheduleResolveBurst asks isActive() instead of testing
    // for an empty vector, and clears the leftovers.
    std::vector<Timer> m_burstTimers;
    // By normalized name, comparable with utcNow() only. No entry means never parsed this session,
    // which counts as stale.
    QHash<QString, DateTime> m_lastParsedAt;

    // Event state.
    std::optional<QString> m_ownDeviceId;
    // Like the two malformed-TXT maps below, not cleared by a session reset; an entry here keeps
    // its instance in the roster.
    QHash<QString, DateTime> m_collisionLogAt;
    QHash<QString, int> m_malformedCounts;
    QHash<QString, DateTime> m_malformedWindowStart;
    // Declared after the containers its callbacks read, so it is destroyed before them.
    MdnsInstanceRoster m_roster;

    // Cleared on destruction: a coroutine or callback that resumes later then touches nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The platform back-end over the advertiser and the plug-in, logging in the discovery category.
std::shared_ptr<PlatformMdnsServiceImpl>
createPlatformMdnsService(std::shared_ptr<MdnsBroadcastManager> broadcastManager, std::shared_ptr<Clock> clock,
                          MdnsPlatformConfig config, std::shared_ptr<LocalNetworkPermissionState> permission,
                          std::shared_ptr<MdnsSaturationState> saturation, std::shared_ptr<DnsSdPlugin> plugin,
                          std::shared_ptr<Scheduler> scheduler, std::shared_ptr<WallClock> wallClock,
                          MdnsInstanceRoster::ListedDeviceIds listed = {});

} // namespace tovrin
