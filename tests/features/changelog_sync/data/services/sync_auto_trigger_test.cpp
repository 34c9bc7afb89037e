// The automatic trigger in virtual time, over fakes of the peers, the sync engine, the pins and the change
// records: when the first run starts, what a run's outcome holds off, the connect back-off, the pairing-gate
// retries, the run cap and the lock's heartbeat; then the pairing-loss grace, the pin reconciliation and the
// per-peer baselines seeded at mutual pairing.

#include "core/domain/services/runtime/clock.h"
#include "core/domain/services/sync/per_peer_sync_mutex.h"
#include "core/domain/services/sync/sync_pin_changed_broadcaster.h"
#include "core/shared/metrics/sync_metrics_recorder_impl.h"
#include "core/util/detach.h"
#include "core/util/json.h"
#include "features/changelog_sync/data/no_op_sync_auto_trigger_service.h"
#include "features/changelog_sync/data/no_op_sync_repository.h"
#include "features/changelog_sync/data/services/sync_auto_trigger_runtime_sync_executor.h"
#include "features/changelog_sync/data/services/sync_auto_trigger_service_impl.h"
#include "features/changelog_sync/domain/repositories/sync_repository.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fixed_peer_provider.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/scripted_pin_store.h"
#include "support/stub_changelog_datasource.h"
#include "support/stub_discovery_repository.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

const QString kAutoLocal = QStringLiteral("LOCAL");
const QString kAutoPeer = QStringLiteral("PEER");
const QString kAutoElsewhere = QStringLiteral("SOMEONE-ELSE");
const QString kAutoP1 = QStringLiteral("project-1");
const QString kAutoP2 = QStringLiteral("project-2");
const QString kAutoP3 = QStringLiteral("project-3");

// The hybrid clock's part here: now, as the virtual wall clock has it.
class AutoTriggerVirtualClock final : public Clock {
public:
    // Shares the wall clock with the scheduler and the other fakes, so advancing virtual time
    // moves this clock as well.
    explicit AutoTriggerVirtualClock(std::shared_ptr<test::FakeWallClock> wall) : m_wall(std::move(wall)) {}
    DateTime now() override { return m_wall->now().toUtc(); }

private:
    std::shared_ptr<test::FakeWallClock> m_wall;
};

// One project pinned to the peer since the day before.
std::shared_ptr<test::ScriptedPinStore> autoTriggerStore(std::shared_ptr<test::FakeWallClock> wall) {
    auto store = std::make_shared<test::ScriptedPinStore>(std::move(wall));
    // Keyed by project, with the pinned device as value. Tests that need the global pin alone must
    // empty this map.
    store->projectPins = {{kAutoP1, kAutoPeer}};
    store->pinnedAt = DateTime::utc(2026, 3, 4);
    return store;
}

// Counts the calls that the trigger makes to repair or announce discovery state. The coroutines do
// no waiting, so a count is up to date as soon as the call has run.
class AutoTriggerDiscovery final : public test::StubDiscoveryRepository {
public:
    std::optional<LocalDeviceInfo> currentAnnouncement() const override { return announcement; }
    QCoro::Task<void> republishNow() override {
        ++republished;
        co_return;
    }
    QCoro::Task<void> refreshPeerDiscovery() override {
        ++refreshed;
        co_return;
    }
    QCoro::Task<void> notifyPeersOfMetadataUpdate() override {
        ++metadataPushes;
        co_return;
    }

    // This device announces that it holds the peer's records up to index 5 for project-1.
    // autoTriggerMutualPeer() announces 6, which leaves one record to fetch.
    std::optional<LocalDeviceInfo> announcement = LocalDeviceInfo(LocalDeviceInfo::Fields{
        .deviceId = kAutoLocal,
        .availableProjectIds = {kAutoP1, kAutoP2},
        .localMaxIndexVclock = ProjectVectorClocks{{kAutoP1, {{kAutoPeer, 5}}}, {kAutoP2, {{kAutoPeer, 1}}}},
    });
    int republished = 0;
    int refreshed = 0;
    int metadataPushes = 0;
};

// Each run's progress is in the test's hands.
class AutoTriggerSyncEngine final : public NoOpSyncRepository {
public:
    // One startSync() call, with the virtual time at which it came. The controller is shared with
    // the stream's producer side here so that a test can feed progress long after the call
    // returned.
    struct Started {
        QString peerId;
        QString projectId;
        DateTime at;
        std::shared_ptr<StreamController<SyncProgress>> progress;
    };

    explicit AutoTriggerSyncEngine(std::shared_ptr<test::FakeWallClock> wall) : m_wall(std::move(wall)) {}

    // Emits nothing by itself: a run stays open until the test reports a final phase or a timeout
    // in the trigger or its lock ends it.
    Stream<SyncProgress> startSync(const Peer& peer, const QString& projectId) override {
        auto progress = std::make_shared<StreamController<SyncProgress>>();
        started.push_back(Started{peer.id.value(), projectId, m_wall->now(), progress});
        return progress->stream();
    }

    std::vector<Started> started;

private:
    std::shared_ptr<test::FakeWallClock> m_wall;
};

// Records pin broadcasts in call order and sends nothing. The third argument is not recorded, so
// no test here can check it.
class AutoTriggerBroadcaster final : public SyncPinChangedBroadcaster {
public:
    struct Call {
        std::optional<QString> pinned;
        std::optional<QString> projectId;
        bool bypassDedup = false;
        // Lets whole lists of calls be compared in one expectation, order included.
        bool operator==(const Call&) const = default;
    };
    QCoro::Task<void> broadcastPinChanged(std::optional<QString> newPinnedDeviceId, std::optional<QString> projectId,
                                          std::optional<QString>, bool bypassDedup) override {
        calls.push_back(Call{std::move(newPinnedDeviceId), std::move(projectId), bypassDedup});
        co_return;
    }
    std::vector<Call> calls;
};

// What this device holds from each origin, per project ("origin/project").
class AutoTriggerDatasource final : public test::StubChangelogDatasource {
public:
    // An unknown origin or project gives 0, the same answer as an origin from which nothing was
    // received.
    QCoro::Task<qint64> getMaxReceivedLocalIndexFromDevice(QString deviceId, QString projectId) override {
        const auto found = maxIndex.find(deviceId + QLatin1Char('/') + projectId);
        co_return found == maxIndex.end() ? 0 : found->second;
    }
    // Unlike the index above, a missing entry gives an empty optional, so "nothing received"
    // cannot be mistaken for a real time.
    QCoro::Task<std::optional<DateTime>> getMaxReceivedTimelineTsFromDevice(QString deviceId,
                                                                            QString projectId) override {
        const auto found = newest.find(deviceId + QLatin1Char('/') + projectId);
        co_return found == newest.end() ? std::nullopt : std::optional<DateTime>(found->second);
    }
    // Keys here put the origin first, as in "PEER-OLD/project-2". The pin store's baselines use
    // the opposite order, project first.
    std::map<QString, qint64> maxIndex;
    std::map<QString, DateTime> newest;
};

// PEER pins this device and is pinned for project-1; both online and holding project-1, the peer one record
// ahead.
Peer autoTriggerMutualPeer() {
    Peer peer;
    peer.id = DeviceId(kAutoPeer);
    peer.peerName = QStringLiteral("Workshop tablet");
    peer.status = PeerStatus::online;
    peer.ipAddress = QStringLiteral("10.77.0.2");
    peer.lastSeen = DateTime::utc(2026, 3, 5, 9, 0);
    peer.projectIds = {kAutoP1};
    // This is the peer's half of the mutual pairing; the store's pin is the other half. Tests
    // break the pairing by changing this field.
    peer.remotePinnedDeviceId = kAutoLocal;
    peer.localMaxIndexVclock = ProjectVectorClocks{{kAutoP1, {{kAutoPeer, 6}}}};
    return peer;
}

// The default of 0 applied records matters for a completed run: it makes the run a no-op one,
// which holds later ticks off.
SyncProgress autoTriggerProgress(SyncPhase phase, qint64 applied = 0) {
    SyncProgress progress;
    progress.phase = phase;
    progress.applied = applied;
    return progress;
}

// The error text is not just for display: with the same unknown code, "Sync already in progress"
// gets a 5 s retry and the default text a 30 s one.
SyncProgress autoTriggerFailure(SyncFailureCode code, QString error = QStringLiteral("failed")) {
    SyncProgress progress = autoTriggerProgress(SyncPhase::failed);
    progress.failureCode = code;
    progress.error = std::move(error);
    return progress;
}

// The real trigger service, lock and metrics over fakes that share one wall clock. Members are
// initialised in the order they are declared, so the wall clock must come first and the service
// last.
struct AutoTriggerRig {
    std::shared_ptr<test::FakeWallClock> wall = std::make_shared<test::FakeWallClock>(DateTime::utc(2026, 3, 5, 10));
    test::LogCapture logs{wall};
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(wall);
    std::shared_ptr<test::ScriptedPinStore> store = autoTriggerStore(wall);
    std::shared_ptr<test::FixedPeerProvider> peers = std::make_shared<test::FixedPeerProvider>();
    std::shared_ptr<AutoTriggerDiscovery> discovery = std::make_shared<AutoTriggerDiscovery>();
    std::shared_ptr<AutoTriggerSyncEngine> engine = std::make_shared<AutoTriggerSyncEngine>(wall);
    std::shared_ptr<AutoTriggerBroadcaster> broadcaster = std::make_shared<AutoTriggerBroadcaster>();
    std::shared_ptr<AutoTriggerDatasource> datasource = std::make_shared<AutoTriggerDatasource>();
    std::shared_ptr<SyncMetricsRecorderImpl> metrics = std::make_shared<SyncMetricsRecorderImpl>(wall);
    // Filled by the lock's callback below, so it is declared before the lock and outlives it.
    std::vector<QString> forceReleased;
    // The lock gets the scheduler too, so its own timeout runs in virtual time along with the
    // trigger's timers.
    std::shared_ptr<PerPeerSyncMutex> mutex = std::make_shared<PerPeerSyncMutex>(
        metrics, [this](const QString& peerId) { forceReleased.push_back(peerId); }, wall, scheduler);
    std::unique_ptr<SyncAutoTriggerServiceImpl> service;

    AutoTriggerRig() {
        // Set before the service exists, so the peer is already there when start() or a first tick
        // looks for it.
        peers->peers = {autoTriggerMutualPeer()};
        service = std::make_unique<SyncAutoTriggerServiceImpl>(SyncAutoTriggerServiceImpl::Dependencies{
            .store = store,
            .peers = peers,
            .discovery = discovery,
            .clock = std::make_shared<AutoTriggerVirtualClock>(wall),
            .datasource = datasource,
            .broadcaster = broadcaster,
            .metrics = metrics,
            .mutex = mutex,
            .syncRepository = engine,
            .scheduler = scheduler,
            .log = nullptr,
        });
    }
    ~AutoTriggerRig() {
        // Runs still waiting end on the next turn of the loop, before the fakes go.
        service.reset();
        test::drainEventLoop();
    }

    // The service owns the runtime, and the runtime the executor is reached through; both
    // references end with the service.
    SyncAutoTriggerRuntimeOperations& runtime() { return service->runtime(); }
    SyncAutoTriggerRuntimeSyncExecutor& executor() { return runtime().executor(); }

    // Runs one tick straight away, without the pairing debounce or the periodic timer. Tests that
    // use it need no start(), and the flush lets the tick get as far as it can without time
    // passing.
    void tick() {
        detach(executor().onTick());
        scheduler->flush();
    }
    void advance(std::chrono::milliseconds by) { scheduler->advance(by); }
    int runs() const { return static_cast<int>(engine->started.size()); }
    // Speaks for the latest run only, and needs at least one to have started, since back() on an
    // empty list is undefined.
    void report(const SyncProgress& progress) {
        engine->started.back().progress->add(progress);
        scheduler->flush();
    }
    // Changes the peer list and also emits it, so a listening runtime reacts at once. Setting
    // peers->peers alone leaves the change to be found at the next look, such as a tick.
    void announce(const Peer& peer) {
        peers->peers = {peer};
        peers->lists.add(peers->peers);
        scheduler->flush();
    }
    // A counter that was never raised is absent from the snapshot and reads as 0. Labels are part
    // of the key, as in "sync.auto_trigger.skips{reason=disabled}", so the text must match in
    // full.
    qint64 counter(const QString& key) const {
        const Json counters = metrics->snapshot().at("counters");
        const std::string name = key.toStdString();
        return counters.contains(name) ? counters.at(name).get<qint64>() : 0;
    }
    QList<LogEntry> logged(const char* message) const { return logs.withMessage(QString::fromUtf8(message)); }
};

// Still online and still pinned by this device, but its own global pin names another, so the
// pairing is one-sided.
Peer autoTriggerElsewherePeer() {
    Peer peer = autoTriggerMutualPeer();
    peer.remotePinnedDeviceId = kAutoElsewhere;
    return peer;
}

// ---- The executor ----

TEST(SyncAutoTriggerExecutorTest, FirstRunStartsTwoSecondsAndOneIntervalAfterMutualPairing) {
    AutoTriggerRig rig;
    rig.service->start();
    // The 2 s debounce arms the timer, and its first tick comes one 300 s interval later: 302000
    // ms in all. Stopping at 301999 ms shows that arming does not itself start a run.
    rig.advance(2000ms + 300000ms - 1ms);
    EXPECT_EQ(rig.runs(), 0);
    EXPECT_TRUE(rig.runtime().isPeriodicTimerRunning());
    // Pushed once on pairing, well before any run has started.
    EXPECT_EQ(rig.discovery->metadataPushes, 1);

    rig.advance(1ms);
    ASSERT_EQ(rig.runs(), 1);
    EXPECT_EQ(rig.engine->started[0].peerId, kAutoPeer);
    EXPECT_EQ(rig.engine->started[0].projectId, kAutoP1);
    EXPECT_EQ(rig.counter(QStringLiteral("sync.auto_trigger.started")), 1);
    // No progress has been reported, so the run is open and the peer's lock stays held.
    EXPECT_TRUE(rig.mutex->isInFlight(kAutoPeer));
}

// End-to-end tests shorten the period; a trigger already armed starts over with the new one.
TEST(SyncAutoTriggerExecutorTest, AShortenedPeriodAppliesFromTheNextArming) {
    AutoTriggerRig rig;
    rig.service->start();
    // Lets the debounce pass, so the timer is armed with the default period before the change.
    rig.advance(2000ms);
    ASSERT_TRUE(rig.runtime().isPeriodicTimerRunning());

    rig.service->setTickInterval(5000ms);
    // The new period brings back the debounce as well: 2 s and then 5 s, counted from the change.
    // A timer that kept its old period would not fire for another 300 s.
    rig.advance(2000ms + 5000ms - 1ms);
    EXPECT_EQ(rig.runs(), 0);
    rig.advance(1ms);
    EXPECT_EQ(rig.runs(), 1);
}

TEST(SyncAutoTriggerExecutorTest, RunThatAppliedNothingHoldsTicksOffFor120Seconds) {
    AutoTriggerRig rig;
    rig.tick();
    ASSERT_EQ(rig.runs(), 1);
    // A completed run frees the lock, so what stops the next ticks is the hold and not a run still
    // open.
    rig.report(autoTriggerProgress(SyncPhase::completed, 0));
    EXPECT_FALSE(rig.mutex->isInFlight(kAutoPeer));
    EXPECT_EQ(rig.counter(QStringLiteral("sync.auto_trigger.noop_completions")), 1);
    EXPECT_EQ(rig.counter(QStringLiteral("sync.auto_trigger.completions{syncedItems=0}")), 1);

    // These ticks fall 60 s and 119 s after the completion. Both are skipped, and neither moves
    // the end of the hold.
    rig.advance(60s);
    rig.tick();
    rig.advance(59s);
    rig.tick();
    EXPECT_EQ(rig.runs(), 1);
    EXPECT_EQ(rig.counter(QStringLiteral("sync.auto_trigger.skips{reason=no_op_cooldown}")), 2);

    // 60 + 59 + 1 = 120 s: the hold is over at exactly its full length.
    rig.advance(1s);
    rig.tick();
    ASSERT_EQ(rig.runs(), 2);
    // A run that applied something lifts the hold at once.
    rig.report(autoTriggerProgress(SyncPhase::completed, 4));
    // No time has passed since the completion, so a hold left over from the earlier run would have
    // blocked this tick.
    rig.tick();
    EXPECT_EQ(rig.runs(), 3);
}

TEST(SyncAutoTriggerExecutorTest, NetworkFailuresBackThePeerOffLongerEachTimeUntilItsAddressChanges) {
    AutoTriggerRig rig;
    rig.tick();
    ASSERT_EQ(rig.runs(), 1);
    rig.report(autoTriggerFailure(SyncFailureCode::networkError));

    // The wait doubles from 300 s up to a cap: after 1200 s it would be 2400 s, but 1800 s is
    // used, and it stays there for further failures.
    const std::vector<std::chrono::seconds> backoffs{300s, 600s, 1200s, 1800s, 1800s};
    for (const auto backoff : backoffs) {
        SCOPED_TRACE(backoff.count());
        const int before = rig.runs();
        // One second short of the wait, then a tick. The unchanged count also shows that the 30 s
        // retry given to other failures is not used for network errors.
        rig.advance(backoff - 1s);
        rig.tick();
        EXPECT_EQ(rig.runs(), before);
        rig.advance(1s);
        rig.tick();
        ASSERT_EQ(rig.runs(), before + 1);
        // Fails the run just started, so the next pass of the loop measures the next longer wait.
        rig.report(autoTriggerFailure(SyncFailureCode::networkError));
    }
    EXPECT_GT(rig.counter(QStringLiteral("sync.auto_trigger.skips{reason=peer_unreachable_backoff}")), 0);

    // The peer moved: its back-off and failure count are gone.
    rig.advance(10s);
    Peer moved = autoTriggerMutualPeer();
    moved.ipAddress = QStringLiteral("10.77.0.9");
    rig.peers->peers = {moved};
    const int before = rig.runs();
    rig.tick();
    ASSERT_EQ(rig.runs(), before + 1);
    // An offline peer backs off like a network error. The wait is 300 s again and not 1800 s,
    // which shows that the failure count was cleared along with the old wait.
    rig.report(autoTriggerFailure(SyncFailureCode::peerOffline));
    rig.advance(299s);
    rig.tick();
    EXPECT_EQ(rig.runs(), before + 1);
    rig.advance(1s);
    rig.tick();
    EXPECT_EQ(rig.runs(), before + 2);
}

TEST(SyncAutoTriggerExecutorTest, FourAccessDeniedRejectionsRetryThreeTimesThreeSecondsApartThenCoolDown) {
    AutoTriggerRig rig;
    rig.tick();
    const DateTime first = rig.wall->now();
    // Three rejections that each leave a retry pending. Time advances by 3 s and no tick is
    // called, so the new run comes from that retry alone.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_EQ(rig.runs(), attempt + 1);
        rig.report(autoTriggerFailure(SyncFailureCode::accessDenied));
        EXPECT_TRUE(rig.executor().hasPendingRetry());
        rig.advance(3s);
    }
    ASSERT_EQ(rig.runs(), 4);
    // The fourth rejection uses up the allowance: one first try and three retries.
    rig.report(autoTriggerFailure(SyncFailureCode::accessDenied));

    for (int index = 0; index < 4; ++index) {
        // The four starts fall at 0, 3, 6 and 9 s after the first.
        EXPECT_EQ(rig.engine->started[static_cast<std::size_t>(index)].at, first.add(std::chrono::seconds(3 * index)));
    }
    EXPECT_FALSE(rig.executor().hasPendingRetry());
    const auto exhausted = rig.logged("Max pairing gate retries reached, entering cooldown");
    ASSERT_EQ(exhausted.size(), 1);
    EXPECT_EQ(exhausted[0].data->at("event"), "auto_sync_pairing_gate_exhausted");
    // Access denied is advisory: it never counts as a failure in a row.
    EXPECT_EQ(rig.executor().consecutiveFailures(), 0);
    // No tick is called here, so this shows that no timer of the executor's own starts another run
    // within 59 s.
    rig.advance(59s);
    EXPECT_EQ(rig.runs(), 4);
}

TEST(SyncAutoTriggerExecutorTest, BusyEngineIsAskedAgainFiveSecondsLaterWithoutCountingAFailure) {
    AutoTriggerRig rig;
    rig.tick();
    // The code is unknown, as for an ordinary failure; the text is what marks the engine as busy.
    // That is why the retry comes after 5 s and the failure count stays at 0.
    rig.report(autoTriggerFailure(SyncFailureCode::unknown, QStringLiteral("Sync already in progress")));
    EXPECT_EQ(rig.executor().consecutiveFailures(), 0);
    rig.advance(4999ms);
    EXPECT_EQ(rig.runs(), 1);
    rig.advance(1ms);
    EXPECT_EQ(rig.runs(), 2);
}

TEST(SyncAutoTriggerExecutorTest, FailuresAreRetriedAfter30SecondsThreeTimesThenLeftToTheTick) {
    AutoTriggerRig rig;
    rig.tick();
    // Each pass fails the open run and waits for its retry: nothing after 29 s, a new run at 30 s.
    // After three passes four runs have started.
    for (int failure = 1; failure <= 3; ++failure) {
        rig.report(autoTriggerFailure(SyncFailureCode::unknown));
        EXPECT_EQ(rig.executor().consecutiveFailures(), failure);
        rig.advance(29s);
        EXPECT_EQ(rig.runs(), failure);
        rig.advance(1s);
        ASSERT_EQ(rig.runs(), failure + 1);
    }
    // The fourth failure in a row arms no retry, so the next run has to come from a tick.
    rig.report(autoTriggerFailure(SyncFailureCode::unknown));
    EXPECT_FALSE(rig.executor().hasPendingRetry());
    const auto exhausted = rig.logged("Max failure retries reached, waiting for normal interval");
    ASSERT_EQ(exhausted.size(), 1);
    EXPECT_EQ(exhausted[0].data->at("event"), "auto_sync_retries_exhausted");
    // All four failures are counted, including the last one that got no retry.
    EXPECT_EQ(rig.counter(QStringLiteral("sync.auto_trigger.failures{reason=unknown}")), 4);
    // A completed run clears the count.
    rig.tick();
    rig.report(autoTriggerProgress(SyncPhase::completed, 2));
    EXPECT_EQ(rig.executor().consecutiveFailures(), 0);
}

TEST(SyncAutoTriggerExecutorTest, RunThatKeepsProgressingIsNotForceReleasedAndEndsAtTheCap) {
    AutoTriggerRig rig;
    rig.tick();
    ASSERT_TRUE(rig.mutex->isInFlight(kAutoPeer));
    // No status holder is alive: the run's own progress is the lock's only heartbeat.
    for (int second = 60; second < 1800; second += 60) {
        rig.advance(60s);
        rig.report(autoTriggerProgress(SyncPhase::transferring, second));
        // Checked midway, long past 120 s, so that a lock which ignored the heartbeats would be
        // caught here.
        if (second == 300) {
            EXPECT_TRUE(rig.mutex->isInFlight(kAutoPeer));
            EXPECT_TRUE(rig.forceReleased.empty());
        }
    }
    EXPECT_TRUE(rig.mutex->isInFlight(kAutoPeer));
    EXPECT_TRUE(rig.logged("Auto-sync terminal future timed out \u2014 force-completing to unblock mutex").isEmpty());

    // Reaches 1800 s with the last heartbeat just 60 s old. The release therefore comes from the
    // cap on the run, not from the lock, as the empty forceReleased list and the watchdog count of
    // 0 confirm.
    rig.advance(60s);
    EXPECT_FALSE(rig.mutex->isInFlight(kAutoPeer));
    EXPECT_TRUE(rig.forceReleased.empty());
    EXPECT_EQ(rig.logged("Auto-sync terminal future timed out \u2014 force-completing to unblock mutex").size(), 1);
    EXPECT_EQ(rig.counter(QStringLiteral("sync.mutex.watchdog_fired{peerId=PEER}")), 0);
}

TEST(SyncAutoTriggerExecutorTest, RunWithoutProgressIsForceReleasedByTheLock) {
    AutoTriggerRig rig;
    rig.tick();
    // The run reports nothing after its start, so the lock gives the peer up after 120 s and names
    // it to the callback. The cap of 1800 s is still far off.
    rig.advance(120s);
    EXPECT_FALSE(rig.mutex->isInFlight(kAutoPeer));
    EXPECT_EQ(rig.forceReleased, std::vector<QString>{kAutoPeer});
}

TEST(SyncAutoTriggerExecutorTest, EveryProgressEventIsRepublished) {
    AutoTriggerRig rig;
    std::vector<SyncPhase> seen;
    const Subscription subscription =
        rig.service->onAutoSyncProgress().listen([&](const SyncProgress& progress) { seen.push_back(progress.phase); });
    rig.tick();
    rig.report(autoTriggerProgress(SyncPhase::connecting));
    rig.report(autoTriggerProgress(SyncPhase::transferring, 3));
    rig.report(autoTriggerProgress(SyncPhase::completed, 3));
    // The final phase is passed on as well, in order and without repeats.
    EXPECT_EQ(seen, (std::vector<SyncPhase>{SyncPhase::connecting, SyncPhase::transferring, SyncPhase::completed}));
}

TEST(SyncAutoTriggerExecutorTest, DisabledAutoSyncStopsTheWholeTrigger) {
    AutoTriggerRig rig;
    rig.service->start();
    rig.advance(2s);
    ASSERT_TRUE(rig.runtime().isPeriodicTimerRunning());
    // Changing the setting sends no signal. It is read at the next tick, 300 s after arming, which
    // skips its run and stops the timer.
    rig.store->autoSync = false;
    rig.advance(300s);
    EXPECT_EQ(rig.runs(), 0);
    EXPECT_FALSE(rig.runtime().isPeriodicTimerRunning());
    EXPECT_EQ(rig.counter(QStringLiteral("sync.auto_trigger.skips{reason=disabled}")), 1);
}

TEST(SyncAutoTriggerExecutorTest, PersistentPinMismatchForcesOneDiscoveryRefreshAMinute) {
    AutoTriggerRig rig;
    rig.peers->peers = {autoTriggerElsewherePeer()};
    // The first mismatch is only noted, as it may pass; the second in a row republishes this
    // device and refreshes the peers.
    rig.tick();
    EXPECT_EQ(rig.discovery->refreshed, 0);
    rig.tick();
    EXPECT_EQ(rig.discovery->republished, 1);
    EXPECT_EQ(rig.discovery->refreshed, 1);
    EXPECT_EQ(rig.counter(QStringLiteral("sync.auto_trigger.pairing_mismatch_recoveries{reason=reject_remote_pinned_"
                                         "mismatch,result=success,source=eligibility_skip}")),
              1);
    // The count starts again after a recovery; the next pair of signals within 60 s finds the cooldown.
    rig.advance(10s);
    rig.tick();
    // The first of these two ticks starts the count again and the second reaches it, but just 10 s
    // have passed since the last recovery, so only the cooldown result is counted.
    rig.tick();
    EXPECT_EQ(rig.discovery->refreshed, 1);
    EXPECT_EQ(rig.counter(QStringLiteral("sync.auto_trigger.pairing_mismatch_recoveries{reason=reject_remote_pinned_"
                                         "mismatch,result=cooldown,source=eligibility_skip}")),
              1);
    EXPECT_EQ(rig.runs(), 0);
}

TEST(SyncAutoTriggerExecutorTest, PendingDiscoveryOverThreeTicksForcesADiscoveryRefresh) {
    AutoTriggerRig rig;
    // Online and paired but listing no projects, so there is nothing yet to choose a run from.
    Peer silent = autoTriggerMutualPeer();
    silent.projectIds.clear();
    rig.peers->peers = {silent};
    rig.tick();
    rig.tick();
    EXPECT_EQ(rig.discovery->refreshed, 0);
    // The third tick in a row triggers the recovery. It is also counted as a skip itself, hence
    // three skips below.
    rig.tick();
    EXPECT_EQ(rig.discovery->republished, 1);
    EXPECT_EQ(rig.discovery->refreshed, 1);
    EXPECT_EQ(rig.counter(QStringLiteral("sync.auto_trigger.discovery_recoveries{result=triggered}")), 1);
    EXPECT_EQ(rig.counter(QStringLiteral("sync.auto_trigger.discovery_recoveries{result=success}")), 1);
    EXPECT_EQ(rig.counter(QStringLiteral("sync.auto_trigger.skips{reason=pending_discovery}")), 3);
}

// ---- The runtime ----

TEST(SyncAutoTriggerRuntimeTest, PairingLossWithinTheGraceIsForgivenAndAfterItFinalizedKeepingTheTimer) {
    AutoTriggerRig rig;
    rig.store->globalPin = kAutoPeer;
    rig.service->start();
    rig.advance(2s);
    ASSERT_TRUE(rig.runtime().mutualSeen());

    // The first one-sided list starts the grace. A second at 4 s falls within it and changes
    // nothing.
    rig.announce(autoTriggerElsewherePeer());
    rig.advance(4s);
    rig.announce(autoTriggerElsewherePeer());
    EXPECT_TRUE(rig.runtime().mutualSeen());
    rig.announce(autoTriggerMutualPeer());
    // Now 6 s after the loss began, later than the 5.1 s at which the watchdog would have acted,
    // so the return to mutual must have called it off too.
    rig.advance(2s);
    EXPECT_TRUE(rig.runtime().mutualSeen());
    EXPECT_TRUE(rig.logged("Mutual pairing lost while peer is online \u2014 keeping periodic heartbeat (gate is "
                           "authoritative at tick), re-arming detection")
                    .isEmpty());

    rig.announce(autoTriggerElsewherePeer());
    // A fresh grace, counted from the latest loss. The list at 5 s comes before the watchdog at
    // 5.1 s, so the loss is put down to the peer event.
    rig.advance(5s);
    rig.announce(autoTriggerElsewherePeer());
    EXPECT_FALSE(rig.runtime().mutualSeen());
    // Losing the pairing leaves the timer running; the tick itself decides whether a run may
    // start.
    EXPECT_TRUE(rig.runtime().isPeriodicTimerRunning());
    const auto lost = rig.logged("Mutual pairing lost while peer is online \u2014 keeping periodic heartbeat (gate is "
                                 "authoritative at tick), re-arming detection");
    ASSERT_EQ(lost.size(), 1);
    EXPECT_EQ(lost[0].data->at("lossSource"), "peer_event");
    EXPECT_EQ(lost[0].data->at("periodicTimerKept"), true);
}

TEST(SyncAutoTriggerRuntimeTest, PairingLossWithNoFurtherPeerListIsFinalizedByTheWatchdog) {
    AutoTriggerRig rig;
    rig.store->globalPin = kAutoPeer;
    rig.service->start();
    rig.advance(2s);
    rig.announce(autoTriggerElsewherePeer());
    // With no further list to end the grace, the watchdog does so at 5100 ms, slightly later than
    // a list could. That order lets a peer event at 5 s win.
    rig.advance(5099ms);
    EXPECT_TRUE(rig.runtime().mutualSeen());
    rig.advance(1ms);
    EXPECT_FALSE(rig.runtime().mutualSeen());
    EXPECT_TRUE(rig.runtime().isPeriodicTimerRunning());
    const auto lost = rig.logged("Mutual pairing lost while peer is online \u2014 keeping periodic heartbeat (gate is "
                                 "authoritative at tick), re-arming detection");
    ASSERT_EQ(lost.size(), 1);
    EXPECT_EQ(lost[0].data->at("lossSource"), "watchdog");
    EXPECT_EQ(lost[0].data->at("graceWaitedMs"), 5100);

    // Mutual again: a new debounce, and the timer already armed for the peer goes on.
    rig.announce(autoTriggerMutualPeer());
    rig.advance(2s);
    EXPECT_TRUE(rig.runtime().mutualSeen());
    EXPECT_EQ(rig.logged("Mutual pairing reaffirmed \u2014 keeping existing periodic timer").size(), 1);
}

TEST(SyncAutoTriggerRuntimeTest, PinChangeWhileTickingCancelsTheTimer) {
    AutoTriggerRig rig;
    rig.store->globalPin = kAutoPeer;
    // Without this the project pin would still name the peer after the global pin changes, and the
    // pairing would not end.
    rig.store->projectPins = {};
    rig.service->start();
    rig.advance(2s);
    ASSERT_TRUE(rig.runtime().isPeriodicTimerRunning());
    // The store is changed silently; it is the peer list sent next that makes the runtime read the
    // pin again. The peer itself is the same as before.
    rig.store->globalPin = kAutoElsewhere;
    rig.announce(autoTriggerMutualPeer());
    EXPECT_FALSE(rig.runtime().isPeriodicTimerRunning());
    EXPECT_FALSE(rig.runtime().armedPeerId());
}

// The pins this device holds, and the broadcasts expected for them in order. The name becomes part
// of the test's name, so it must be made of letters, digits or underscores.
struct AutoTriggerReconcileCase {
    const char* name;
    std::optional<QString> globalPin;
    PinnedDevicesByProject projectPins;
    std::vector<AutoTriggerBroadcaster::Call> expected;
};

class SyncAutoTriggerReconcileTest : public ::testing::TestWithParam<AutoTriggerReconcileCase> {};

TEST_P(SyncAutoTriggerReconcileTest, PeerThatDoesNotEchoThePinGetsItAgainAfterFiveSeconds) {
    AutoTriggerRig rig;
    rig.store->globalPin = GetParam().globalPin;
    rig.store->projectPins = GetParam().projectPins;
    // The peer pins this device only per project; its global pin names another device.
    Peer peer = autoTriggerElsewherePeer();
    peer.projectIds = {kAutoP1, kAutoP2};
    // These project pins alone make the pairing mutual, since the peer's global pin names another
    // device.
    peer.remotePinnedDevicesByProject = ProjectPins{{kAutoP1, kAutoLocal}, {kAutoP2, kAutoLocal}};
    rig.peers->peers = {peer};
    rig.service->start();
    // Seen as soon as the service starts, before the debounce has passed.
    ASSERT_TRUE(rig.runtime().mutualSeen());
    // The peer has 5 s to show the pin by itself; nothing is sent before that.
    rig.advance(4999ms);
    EXPECT_TRUE(rig.broadcaster->calls.empty());
    rig.advance(1ms);
    // Every expected call has bypassDedup set, so a repeat of a pin already sent is asked to go
    // out all the same.
    EXPECT_EQ(rig.broadcaster->calls, GetParam().expected);
}

// With two project pins each project gets its own broadcast. With the global pin alone there is a
// single one, with no project named.
INSTANTIATE_TEST_SUITE_P(
    Pins, SyncAutoTriggerReconcileTest,
    ::testing::Values(AutoTriggerReconcileCase{"EachPinnedProject",
                                               std::nullopt,
                                               {{kAutoP1, kAutoPeer}, {kAutoP2, kAutoPeer}},
                                               {{kAutoPeer, kAutoP1, true}, {kAutoPeer, kAutoP2, true}}},
                      AutoTriggerReconcileCase{"GlobalPinOnly", kAutoPeer, {}, {{kAutoPeer, std::nullopt, true}}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(SyncAutoTriggerRuntimeTest, PeerThatEchoesThePinIsNotReconciled) {
    AutoTriggerRig rig;
    rig.service->start();
    // Twice the 5 s after which a missing pin would be sent again.
    rig.advance(10s);
    EXPECT_TRUE(rig.broadcaster->calls.empty());
}

TEST(SyncAutoTriggerRuntimeTest, BaselinesAreSeededAtMutualPairing) {
    AutoTriggerRig rig;
    Peer peer = autoTriggerMutualPeer();
    // One project for each outcome: project-1 has no records, project-2 has some, and project-3
    // already has a baseline. Only project-1 is pinned, so seeding follows the peer's projects and
    // not the pins.
    peer.projectIds = {kAutoP1, kAutoP2, kAutoP3};
    peer.changelogDeviceId = QStringLiteral("PEER-CL");
    peer.changelogDeviceIdLegacy = QStringLiteral("PEER-OLD");
    rig.peers->peers = {peer};
    const DateTime newestHeld = DateTime::utc(2026, 3, 1, 8);
    // Held only under the peer's legacy changelog id, so the baseline can be found only if that id
    // is looked up as well as the current one.
    rig.datasource->maxIndex[QStringLiteral("PEER-OLD/") + kAutoP2] = 7;
    rig.datasource->newest[QStringLiteral("PEER-OLD/") + kAutoP2] = newestHeld;
    const DateTime kept = DateTime::utc(2026, 2, 1);
    // Here the project comes first and the peer's device id second, not its changelog id. An
    // existing baseline must survive the seeding.
    rig.store->peerBaselines[kAutoP3 + QStringLiteral("/PEER")] = kept;

    rig.service->start();
    rig.advance(2s);

    // Nothing ever received from the peer for project-1: a full sync from the epoch.
    EXPECT_EQ(rig.store->peerBaselines.value(kAutoP1 + QStringLiteral("/PEER")),
              DateTime::fromMillisecondsSinceEpoch(0, true));
    // The newest time held is used, so the sync need not start from the epoch as for project-1.
    EXPECT_EQ(rig.store->peerBaselines.value(kAutoP2 + QStringLiteral("/PEER")), newestHeld);
    EXPECT_EQ(rig.store->peerBaselines.value(kAutoP3 + QStringLiteral("/PEER")), kept);
    // Logged for project-1 alone; the other two have a baseline or records to take one from.
    EXPECT_EQ(
        rig.logged("No local changelogs from peer device \u2014 seeding baseline at epoch 0 for full sync").size(), 1);
}

TEST(SyncAutoTriggerRuntimeTest, DisabledAutoSyncNeverArms) {
    AutoTriggerRig rig;
    rig.store->autoSync = false;
    rig.service->start();
    // Past the 302 s at which an enabled trigger starts its first run. Here the setting is off
    // from the start, so no timer is armed, unlike when it is switched off later.
    rig.advance(400s);
    EXPECT_FALSE(rig.runtime().isPeriodicTimerRunning());
    EXPECT_EQ(rig.runs(), 0);
    EXPECT_EQ(rig.logged("Auto-sync disabled, not starting timer").size(), 1);
}

TEST(SyncAutoTriggerRuntimeTest, InertTriggerDoesNothing) {
    NoOpSyncAutoTriggerService inert;
    inert.start();
    inert.restart();
    // A watched project is supplied to show that even this gives the inert service nothing to do.
    inert.setWatchedProjectIdProvider([] { return std::optional<QString>(kAutoP1); });
    bool emitted = false;
    const Subscription subscription = inert.onAutoSyncProgress().listen([&](const SyncProgress&) { emitted = true; });
    inert.stop();
    // Gives anything queued by the calls above a chance to be delivered before the flag is
    // checked.
    test::drainEventLoop();
    EXPECT_FALSE(emitted);
}

} // namespace
} // namespace tovrin
