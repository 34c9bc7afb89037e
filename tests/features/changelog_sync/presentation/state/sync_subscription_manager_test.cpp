// How the sync status of the watched project follows pin changes, automatic syncs and peers syncing against
// this device between user actions.

#include "core/shared/logger/app_logger.h"
#include "features/changelog_sync/domain/services/sync_auto_trigger_service.h"
#include "features/changelog_sync/domain/services/sync_request_handler.h"
#include "features/changelog_sync/presentation/state/sync_status_test_doubles.h"
#include "features/changelog_sync/presentation/state/sync_subscription_manager.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/in_memory_pinned_device_storage.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/stub_discovery_repository.h"
#include "support/test_peers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Drives the subscription manager through its streams and checks which states it publishes and
// which callbacks it calls. Pin changes, automatic runs, incoming sessions and discovery states
// each have a source the test feeds, and the callbacks mostly just count or record. Published
// states are written to current, which the manager reads back to tell whether a run is already on
// screen. Time is virtual, so refresh waves and run durations can be compared exactly. Each
// subscribeTo call starts only its own source, and events reach the manager once the event loop
// has been drained.
const QString kWatchPeer = QStringLiteral("peer-a");
const QString kWatchOther = QStringLiteral("peer-b");
const QString kWatchProject = QStringLiteral("project-1");

// Records when each refresh was asked for and not just how many there were, since the spacing of
// the waves is what the pin tests check. The clock has to be set before the first refresh, because
// it is read without a check; SetUp does so before the manager is created.
class RefreshCountingDiscovery final : public test::StubDiscoveryRepository {
public:
    QCoro::Task<void> refreshPeerDiscovery() override {
        refreshes.append(clock->elapsed().count());
        co_return;
    }
    QCoro::Task<void> refreshAnnouncementWithPinnedDeviceId(std::optional<QString> deviceId) override {
        announcedPins.append(deviceId.value_or(QStringLiteral("none")));
        co_return;
    }
    std::shared_ptr<test::FakeScheduler> clock;
    QList<qint64> refreshes; // virtual milliseconds
    QStringList announcedPins;
};

class SyncSubscriptionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        discovery->clock = scheduler;
        SyncSubscriptionManager::Inputs in;
        in.autoTrigger = trigger;
        in.discoveryStates = discoveryStates.stream();
        in.discovery = discovery;
        in.pins = pins;
        in.requestHandler = handler;
        in.scheduler = scheduler;
        in.wallClock = scheduler->wallClock();
        in.log = AppLogger::sync();
        // The state is copied into current before it is moved into the list. Keeping current up to
        // date matters because the manager decides by it whether an incoming session or an
        // automatic run may be shown.
        in.publish = [this](SyncState state) {
            current = state;
            published.append(std::move(state));
        };
        in.currentState = [this] { return current; };
        in.watchedProject = [this] { return watched; };
        in.onDiscoveryState = [this](const DiscoveryState& state) { discoveryStatesSeen.append(state); };
        in.recompute = [this] { ++recomputes; };
        in.forceRecompute = [this] { ++forcedRecomputes; };
        in.rereadUnsyncedCount = [this](bool) { ++rereads; };
        in.resetRetainedIdleCaches = [this] { ++cacheResets; };
        // Only peer-a can be found. An event that concerns peer-b therefore has no peer details
        // behind it.
        in.findPeer = [](const QString& id) -> std::optional<Peer> {
            return id == kWatchPeer
                       ? std::optional<Peer>(Peer(test::PeerSeed{kWatchPeer, QStringLiteral("A"), QStringLiteral("u")}))
                       : std::nullopt;
        };
        manager = std::make_unique<SyncSubscriptionManager>(std::move(in));
    }
    void TearDown() override {
        // The manager's callbacks refer to this fixture, so it is destroyed before the members
        // they touch, and the drain lets queued work run out.
        manager.reset();
        test::drainEventLoop();
    }

    void advance(std::chrono::milliseconds by) {
        scheduler->advance(by);
        test::drainEventLoop();
    }
    void pin(const QString& peer) {
        // Waiting for the storage only completes the write. The drain afterwards delivers the
        // change to the manager, so tests can check its effect right after this call.
        test::await(pins->pinDevice(peer));
        test::drainEventLoop();
    }
    void autoProgress(SyncPhase phase, qint64 applied = 0, std::optional<SyncFailureCode> code = std::nullopt) {
        SyncProgress progress;
        progress.phase = phase;
        progress.total = applied;
        progress.applied = applied;
        // Every event carries the present virtual time as its start. A duration measured from the
        // completing event would thus come out as zero, so the 5000 ms expected below have to come
        // from the beginning of the run.
        progress.startedAt = scheduler->wallClock()->now().toUtc();
        progress.failureCode = code;
        // An error text comes only together with a code, so a plain phase update cannot be
        // mistaken for a failure.
        if (code) {
            progress.error = QStringLiteral("Connection refused");
        }
        trigger->progress.add(progress);
        test::drainEventLoop();
    }
    void subscribeToAutoSync() {
        // The callbacks receive, in this order, a completed run with its peer, an event not looked
        // at here, each progress update of a tracked run, and the peer and project a run belongs
        // to.
        manager->subscribeToAutoSync(
            [this](SyncCompletedEvent event, std::optional<QString> peerId) {
                completions.append({event, peerId});
            },
            [] {}, [this](const SyncProgress&) { ++activity; },
            [this](const Peer& peer, const QString& project) {
                contexts.append(peer.id.value() + QLatin1Char('|') + project);
            });
    }

    test::LogCapture logs;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<test::FakeHybridClock> pinClock = std::make_shared<test::FakeHybridClock>();
    std::shared_ptr<PinnedDeviceStorage> pins = test::inMemoryPinnedDeviceStorage(pinClock);
    std::shared_ptr<test::ScriptedAutoTrigger> trigger = std::make_shared<test::ScriptedAutoTrigger>();
    std::shared_ptr<test::ScriptedIncomingSessions> handler = std::make_shared<test::ScriptedIncomingSessions>();
    std::shared_ptr<RefreshCountingDiscovery> discovery = std::make_shared<RefreshCountingDiscovery>();
    StreamController<DiscoveryState> discoveryStates;
    std::unique_ptr<SyncSubscriptionManager> manager;

    SyncState current = defaultSyncIdleState();
    QList<SyncState> published;
    std::optional<QString> watched;
    QList<DiscoveryState> discoveryStatesSeen;
    int recomputes = 0;
    int forcedRecomputes = 0;
    int rereads = 0;
    int cacheResets = 0;
    int activity = 0;
    QList<QPair<SyncCompletedEvent, std::optional<QString>>> completions;
    QStringList contexts;
};

TEST_F(SyncSubscriptionManagerTest, TheFirstPinIsTheBootstrapAndAChangeRecomputesAndRefreshesInThreeWaves) {
    // Pinned before subscribing, so the manager's first value is a pin that already existed. It is
    // logged and causes no recompute or refresh, as nothing has changed.
    pin(kWatchPeer);
    manager->subscribeToPinChanges();
    test::drainEventLoop();
    EXPECT_EQ(forcedRecomputes, 0);
    EXPECT_TRUE(discovery->refreshes.isEmpty());
    EXPECT_EQ(logs.withMessage(QStringLiteral("Pin changed bootstrap no-op ignored")).size(), 1);

    pin(kWatchOther);
    EXPECT_EQ(forcedRecomputes, 1);
    EXPECT_EQ(cacheResets, 1);
    EXPECT_EQ(discovery->announcedPins, QStringList{kWatchOther});
    advance(5s);
    // One refresh at the moment of the change, then one after 1.2 s and one after 4 s. The pin is
    // also announced once, without waiting for the waves.
    EXPECT_EQ(discovery->refreshes, (QList<qint64>{0, 1200, 4000}));
}

TEST_F(SyncSubscriptionManagerTest, ThePinRepeatedWithinHalfASecondIsHandledOnce) {
    // Subscribed while nothing is pinned, so the bootstrap value is used up here and the first pin
    // below already counts as a change.
    manager->subscribeToPinChanges();
    test::drainEventLoop();
    pin(kWatchPeer);
    ASSERT_EQ(forcedRecomputes, 1);
    advance(400ms);
    pin(kWatchPeer);
    EXPECT_EQ(forcedRecomputes, 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Pin changed duplicate ignored")).size(), 1);
    // Brings the time to 1000 ms after the first pin and 600 ms after the ignored one. The same
    // pin is past the half second either way and is handled again.
    advance(600ms);
    pin(kWatchPeer);
    EXPECT_EQ(forcedRecomputes, 2);
}

TEST_F(SyncSubscriptionManagerTest, TwoPinChangesASecondApartRefreshAtOnceOnlyOnceAndMoveBothWaves) {
    manager->subscribeToPinChanges();
    test::drainEventLoop();
    pin(kWatchPeer);
    advance(1s);
    pin(kWatchOther);
    advance(10s);
    // The second pin comes at 1000 ms and moves the waves to 1000 + 1200 = 2200 and 1000 + 4000 =
    // 5000. The waves of the first pin, due at 1200 and 4000, are gone, and there is no immediate
    // refresh at 1000 because the one at 0 was too recent.
    EXPECT_EQ(discovery->refreshes, (QList<qint64>{0, 2200, 5000}));
}

TEST_F(SyncSubscriptionManagerTest, AnAutomaticRunIsShownAndCompletedUnlessAUserRunIsShown) {
    watched = kWatchProject;
    // The run's events name no peer, so the peer reported for it is taken from the pin of the
    // watched project.
    test::await(pins->pinDeviceForProject(kWatchProject, kWatchPeer));
    subscribeToAutoSync();

    // A user-started run is on screen: the automatic one is not mixed in, its completion included.
    current = SyncInProgress{SyncProgress{}};
    autoProgress(SyncPhase::transferring, 3);
    autoProgress(SyncPhase::completed, 3);
    EXPECT_TRUE(published.isEmpty());
    EXPECT_TRUE(completions.isEmpty());

    current = defaultSyncIdleState();
    autoProgress(SyncPhase::connecting);
    EXPECT_TRUE(manager->tracksAutoSync());
    EXPECT_EQ(contexts, QStringList{kWatchPeer + QStringLiteral("|") + kWatchProject});
    advance(3s);
    // By now current is SyncInProgress again, put there by the run itself. The update is still
    // published because the manager is tracking this run; without that it would look like the
    // user's run above and be held back. The context is not reported a second time.
    autoProgress(SyncPhase::transferring, 7);
    EXPECT_EQ(contexts.size(), 1);
    // Connecting and transferring make two. The updates held back during the user's run are not
    // counted as activity.
    EXPECT_EQ(activity, 2);
    ASSERT_EQ(published.size(), 2);
    EXPECT_TRUE(std::holds_alternative<SyncInProgress>(published.last()));

    advance(2s);
    autoProgress(SyncPhase::completed, 7);
    EXPECT_FALSE(manager->tracksAutoSync());
    ASSERT_EQ(completions.size(), 1);
    // Measured from the connecting event: 3 s up to transferring and 2 s more up to completion
    // give 5000 ms.
    EXPECT_EQ(completions[0].first, (SyncCompletedEvent{7, 5000ms}));
    EXPECT_EQ(completions[0].second, kWatchPeer);
    EXPECT_EQ(rereads, 1);
}

TEST_F(SyncSubscriptionManagerTest, AnAutomaticRunRefusedForAPairingRaceReturnsToIdleAndOtherFailuresShow) {
    subscribeToAutoSync();
    autoProgress(SyncPhase::connecting);
    // Access denied can come from a pairing that has not reached both sides yet. It is not shown
    // as a failure: the state goes back to idle, and a forced recompute looks at the pairing
    // afresh.
    autoProgress(SyncPhase::failed, 0, SyncFailureCode::accessDenied);
    EXPECT_EQ(published.last(), defaultSyncIdleState());
    EXPECT_EQ(forcedRecomputes, 1);
    EXPECT_FALSE(manager->tracksAutoSync());

    // A second run can begin because the first one ended in idle and is no longer tracked.
    autoProgress(SyncPhase::connecting);
    autoProgress(SyncPhase::failed, 0, SyncFailureCode::networkError);
    ASSERT_TRUE(std::holds_alternative<SyncFailed>(published.last()));
    EXPECT_EQ(std::get<SyncFailed>(published.last()).error, QStringLiteral("Connection refused"));
}

TEST_F(SyncSubscriptionManagerTest, APeerSyncingHereShowsReceivingThenWhatWasApplied) {
    manager->subscribeToIncomingData([this](SyncCompletedEvent event, std::optional<QString> peerId) {
        completions.append({event, peerId});
    });
    handler->started.add(kWatchPeer);
    test::drainEventLoop();
    ASSERT_EQ(published.size(), 1);
    EXPECT_EQ(published[0], SyncState(SyncReceiving{kWatchPeer}));

    // One event stands for the whole incoming session, so total and applied are both 12 and the
    // duration is 0 ms. The unsynced count is also read again and the state recomputed, since the
    // new records change both.
    handler->applied.add(SyncIncomingApplied{12, kWatchPeer});
    test::drainEventLoop();
    ASSERT_EQ(published.size(), 2);
    const SyncProgress& shown = std::get<SyncInProgress>(published[1]).progress;
    EXPECT_EQ(shown.phase, SyncPhase::applying);
    EXPECT_EQ(shown.total, 12);
    EXPECT_EQ(shown.applied, 12);
    ASSERT_EQ(completions.size(), 1);
    EXPECT_EQ(completions[0].first, (SyncCompletedEvent{12, 0ms}));
    EXPECT_EQ(rereads, 1);
    EXPECT_EQ(recomputes, 1);

    // While a run is shown an incoming start changes nothing; nothing applied only refreshes.
    handler->started.add(kWatchOther);
    // With 0 records applied there is no progress and no completion to show. The recompute still
    // runs, raising the count from 1 to 2, because the session may have moved the baselines.
    handler->applied.add(SyncIncomingApplied{0, kWatchOther});
    test::drainEventLoop();
    EXPECT_EQ(published.size(), 2);
    EXPECT_EQ(recomputes, 2);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Server-side sync completed, refreshing baselines")).size(), 1);
}

TEST_F(SyncSubscriptionManagerTest, SubscribingAgainReplacesAndDisposeStopsEverything) {
    // Had the first subscription stayed alive, the single state added below would have been seen
    // twice.
    manager->subscribeToPeers();
    manager->subscribeToPeers();
    discoveryStates.add(DiscoveryState::initial());
    test::drainEventLoop();
    EXPECT_EQ(discoveryStatesSeen.size(), 1);

    manager->subscribeToPinChanges();
    test::drainEventLoop();
    pin(kWatchPeer);
    // Disposed after the immediate refresh but before the first wave at 1.2 s. Advancing by 10 s
    // passes both wave times.
    manager->dispose();
    advance(10s);
    // Only the immediate refresh ran: both waves went with the dispose.
    EXPECT_EQ(discovery->refreshes.size(), 1);
    discoveryStates.add(DiscoveryState::initial());
    // Besides changing the pin, this call drains the event loop, so the discovery state added just
    // before would have been delivered by now if anything were still listening.
    pin(kWatchOther);
    EXPECT_EQ(discoveryStatesSeen.size(), 1);
    EXPECT_EQ(forcedRecomputes, 1);
}

} // namespace
} // namespace tovrin
