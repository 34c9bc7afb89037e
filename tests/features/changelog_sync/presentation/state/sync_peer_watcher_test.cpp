// Watching the peers of the open project: the gate over every listed peer, what counts as a relevant
// change, the refusal log and the count handed to the status holder, over real change records.

#include "core/shared/logger/app_logger.h"
#include "features/changelog_sync/data/datasources/changelog_datasource_impl.h"
#include "features/changelog_sync/domain/services/sync_auto_trigger_service.h"
#include "features/changelog_sync/domain/services/sync_request_handler.h"
#include "features/changelog_sync/presentation/state/sync_peer_count_subscriptions.h"
#include "features/changelog_sync/presentation/state/sync_peer_evaluator.h"
#include "features/changelog_sync/presentation/state/sync_peer_watcher_impl.h"
#include "features/changelog_sync/presentation/state/sync_status_test_doubles.h"
#include "features/lan_discovery/domain/entities/local_device_info.h"
#include "support/change_record_builder.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/fake_scheduler.h"
#include "support/in_memory_pinned_device_storage.h"
#include "support/log_capture.h"
#include "support/migrated_database.h"
#include "support/qstring_printers.h"
#include "support/stub_discovery_repository.h"
#include "support/test_ids.h"
#include "support/test_peers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Runs the real peer watcher and evaluator against a migrated database, in-memory pins and a
// hand-driven scheduler, and checks what reaches the shown sync state and the log. A test shapes
// peers with watchedPeer, places them in discoveryState or sends them with publish, and settle
// lets the queued work finish before anything is asserted. The watcher writes its states into
// shown and reads them back from there, so a test can also assign shown to pretend that a sync
// runs or has failed. The last test calls the evaluator directly, because the signatures it builds
// decide whether a change counts as new.
const QString kWatchedProject = test::ulid('p');
const QString kWatchedPeer = QStringLiteral("peer-a");
const QString kWatchedOther = QStringLiteral("peer-b");
const QString kWatchedLocal = QStringLiteral("device-local");
// The peer has two ids: pins name kWatchedPeer, while its changelogDeviceId, its vector clock and
// the change records carry this one. Mixing them up would leave the received records uncounted
// against the peer's total.
const QString kWatchedPeerOrigin = test::ulid('o');
// The refusal test counts log entries by this text, so rewording the message in the watcher, dash
// included, needs the same change here.
const QString kRefusalLog = QStringLiteral("[SYNC_NOW_DEBUG] Gate rejected \u2014 peer filter breakdown");

class WatcherDiscovery final : public test::StubDiscoveryRepository {
public:
    // Reports this device under the same id that watchedPeer puts into the peer's pins. The
    // pairing is mutual only because the two agree.
    std::optional<LocalDeviceInfo> currentAnnouncement() const override {
        return LocalDeviceInfo(LocalDeviceInfo::Fields{.deviceId = kWatchedLocal});
    }
    QCoro::Task<void> refreshPeerDiscovery() override {
        ++refreshes;
        co_return;
    }
    int refreshes = 0;
};

// Online, announcing the project, pinning this device for it, writing its records as kWatchedPeerOrigin.
Peer watchedPeer(const QString& id = kWatchedPeer, qint64 originIndex = 7) {
    // Starts from a seed and then fills in what the gate looks at, so a test breaks one condition
    // by changing one field, such as the status. The same originIndex goes into the count and the
    // vector clock, which keeps the two in agreement. Two peers built here share one origin id and
    // differ only in the id and index passed in.
    Peer peer = test::PeerSeed{id, QStringLiteral("Workshop PC"), QStringLiteral("u")};
    peer.status = PeerStatus::online;
    peer.projectIds = {kWatchedProject};
    // The peer's half of the pairing: it pins this device for the project. The other half is the
    // pin that SetUp stores for kWatchedPeer, which is why kWatchedOther stays a stranger despite
    // having the same fields.
    peer.remotePinnedDevicesByProject = ProjectPins{{kWatchedProject, kWatchedLocal}};
    peer.changelogCounts = ProjectCounts{{kWatchedProject, originIndex}};
    peer.changelogDeviceId = kWatchedPeerOrigin;
    peer.localMaxIndexVclock = ProjectVectorClocks{{kWatchedProject, {{kWatchedPeerOrigin, originIndex}}}};
    return peer;
}

class SyncPeerWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pin is stamped by the hybrid clock, so that clock is first set to the scheduler's
        // time. Both are then moved on by the same five minutes, which leaves them in step and
        // makes the pin five minutes old when the watcher is created.
        hybrid->current = scheduler->wallClock()->now().toUtc();
        test::await(pins->pinDeviceForProject(kWatchedProject, kWatchedPeer));
        hybrid->current = hybrid->current.add(std::chrono::minutes(5));
        scheduler->advance(5min);
        SyncPeerWatcherImpl::Inputs in;
        in.autoTrigger = trigger;
        in.changelogs = std::make_shared<ChangelogDatasourceImpl>(database);
        // Read on demand, separately from the stream below. Tests use this to change what a
        // refresh or flush finds without sending a stream event.
        in.discoveryState = [this] { return discoveryState; };
        in.discoveryStates = discoveryStates.stream();
        in.discovery = discovery;
        in.pins = pins;
        in.requestHandler = incoming;
        in.scheduler = scheduler;
        in.wallClock = scheduler->wallClock();
        in.log = AppLogger::sync();
        // Recording the state in shown as well as in emitted closes the loop with currentState
        // below: the watcher's next decision sees what it emitted last.
        in.emit = [this](SyncState state) {
            shown = state;
            emitted.append(state);
        };
        in.currentState = [this] { return shown; };
        watcher = std::make_unique<SyncPeerWatcherImpl>(std::move(in));
    }
    void TearDown() override {
        // The watcher holds closures over this fixture, so it goes first. The drain then lets work
        // that is already queued finish while the fixture's members still exist.
        watcher.reset();
        test::drainEventLoop();
    }

    // Received from the peer, up to `upTo`.
    void receiveFromPeer(qint64 from, qint64 upTo) {
        // Both ends are included, so receiveFromPeer(1, 5) stores five records. The index also
        // serves as the seconds of both timestamps and must therefore stay below 60.
        for (qint64 index = from; index <= upTo; ++index) {
            test::ChangeRecordBuilder builder;
            builder.id(test::numberedId(QStringLiteral("r"), index))
                .project(kWatchedProject)
                .device(kWatchedPeerOrigin, index)
                .object(QStringLiteral("nodes"), test::numberedId('n', index))
                .field(QStringLiteral("name"), QStringLiteral("v"))
                .at(DateTime::utc(2026, 3, 5, 9, 0, static_cast<int>(index)))
                .receivedAt(DateTime::utc(2026, 3, 5, 9, 1, static_cast<int>(index)));
            database->insert(test::changelogRow(builder.entry()));
        }
    }
    void settle() {
        // Work passes back and forth between the event loop and the scheduler: a drained event can
        // queue a scheduled task, and a flushed task can post a new event. One round could stop
        // halfway, so three are run.
        for (int i = 0; i < 3; ++i) {
            test::drainEventLoop();
            scheduler->flush();
        }
    }
    void advance(std::chrono::milliseconds by) {
        scheduler->advance(by);
        settle();
    }
    void watch() {
        // The project is set before subscribing, so peers are judged for the right project from
        // the start. The explicit refresh then evaluates the present discoveryState, for which no
        // stream event has been sent.
        watcher->setProjectId(kWatchedProject);
        watcher->subscribeToPeers();
        watcher->refreshFromCurrentState();
        settle();
    }
    void publish(const QList<Peer>& peers) {
        // The readable state is updated before the event goes out, so a watcher that reads
        // discoveryState while handling the event finds the same peers in it.
        discoveryState = DiscoveryState::searching(peers);
        discoveryStates.add(discoveryState);
        settle();
    }
    int handedOver() const {
        // Hand-overs to the status holder are counted through their log line. This tells a
        // repeated hand-over from none even when the shown state does not change and nothing is
        // added to emitted.
        return static_cast<int>(logs.withMessage(QStringLiteral("Unsynced count updated")).size());
    }

    // Declared first and so destroyed last, which keeps the capture in place while the members
    // below are torn down. The order also matters for hybrid, which has to exist before pins is
    // built from it.
    test::LogCapture logs;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<test::FakeHybridClock> hybrid = std::make_shared<test::FakeHybridClock>();
    std::shared_ptr<PinnedDeviceStorage> pins = test::inMemoryPinnedDeviceStorage(hybrid);
    std::shared_ptr<test::MigratedDatabase> database = std::make_shared<test::MigratedDatabase>();
    std::shared_ptr<WatcherDiscovery> discovery = std::make_shared<WatcherDiscovery>();
    std::shared_ptr<test::ScriptedAutoTrigger> trigger = std::make_shared<test::ScriptedAutoTrigger>();
    std::shared_ptr<test::ScriptedIncomingSessions> incoming = std::make_shared<test::ScriptedIncomingSessions>();
    DiscoveryState discoveryState = DiscoveryState::searching({watchedPeer()});
    StreamController<DiscoveryState> discoveryStates;
    std::unique_ptr<SyncPeerWatcherImpl> watcher;
    SyncState shown = defaultSyncIdleState();
    QList<SyncState> emitted;
};

TEST_F(SyncPeerWatcherTest, ThePeersChangesNotYetHeldHereAreCountedFromRealRecordsAndClearedAfterASync) {
    // Five of the peer's seven records are present, so 7 - 5 = 2 are still to come.
    receiveFromPeer(1, 5);
    watch();
    advance(150ms);
    const auto* idle = std::get_if<SyncIdle>(&shown);
    ASSERT_NE(idle, nullptr) << toString(shown).toStdString();
    EXPECT_EQ(idle->newCount, 2) << "the peer is at 7, this device holds 5 of its records";
    EXPECT_TRUE(idle->hasMutualPairing);
    EXPECT_TRUE(idle->baselineKnown);
    ASSERT_TRUE(watcher->lastRecomputeSignature().has_value());
    EXPECT_TRUE(watcher->lastRecomputeSignature()->startsWith(QStringLiteral("ready~")));

    // With records 6 and 7 stored the difference is 7 - 7 = 0. The count subscription is
    // invalidated before the refresh so that the new count is taken from the table and not from
    // the earlier reading of 5.
    receiveFromPeer(6, 7);
    watcher->invalidateDbUnsyncedSubscription(true);
    watcher->refreshFromCurrentState();
    settle();
    EXPECT_EQ(std::get<SyncIdle>(shown).newCount, 0);
}

TEST_F(SyncPeerWatcherTest, NothingIsEvaluatedWhileASyncRunsAndAnIrrelevantChangeIsNotHandedOn) {
    // Set before watch(), so the watcher meets a running sync on its very first evaluation. The
    // missing signature and watermark line show that it stops before evaluating, rather than
    // evaluating and holding back the result.
    shown = SyncInProgress{};
    watch();
    publish({watchedPeer(), watchedPeer(kWatchedOther)});
    EXPECT_TRUE(emitted.isEmpty());
    EXPECT_FALSE(watcher->lastRecomputeSignature().has_value());
    EXPECT_TRUE(logs.withMessage(QStringLiteral("Pin-change watermark resolved")).isEmpty());

    shown = defaultSyncIdleState();
    watcher->refreshFromCurrentState();
    advance(150ms);
    ASSERT_TRUE(std::holds_alternative<SyncIdle>(shown));
    // Both totals are taken once the idle state has settled, so the steps below measure only their
    // own effect.
    const int emittedBefore = static_cast<int>(emitted.size());
    const int handed = handedOver();

    // Another peer, not pinned here, changes its counts: no hand-over.
    Peer other = watchedPeer(kWatchedOther, 40);
    publish({watchedPeer(), other});
    EXPECT_EQ(handedOver(), handed);

    // The pinned peer's last change moves: handed on, but the shown state stays the same.
    Peer moved = watchedPeer();
    // The last change time is part of the signature, so a new value makes the pinned peer's state
    // count as changed. The counts stay as they were, so the resulting idle state equals the one
    // shown and nothing is emitted.
    moved.lastChangeAt = 1234;
    publish({moved, other});
    EXPECT_EQ(handedOver(), handed + 1);
    EXPECT_EQ(emitted.size(), emittedBefore);

    // The same discovery state after a failure is handed on, and the idle state replaces the failure.
    shown = SyncFailure{SyncFailureReason::networkError, QStringLiteral("Connection refused"), std::nullopt, 1};
    publish({moved, other});
    EXPECT_EQ(handedOver(), handed + 2);
    EXPECT_TRUE(std::holds_alternative<SyncIdle>(shown)) << toString(shown).toStdString();
}

TEST_F(SyncPeerWatcherTest, TheSameGateRefusalIsLoggedOncePerEightSecondsAndANewOneAtOnce) {
    Peer stranger = watchedPeer(kWatchedOther);
    // Only peer-b is listed while the pin names peer-a, so the gate has a peer to judge and
    // refuses it. That gives a "gate~" signature, where an empty list would give "empty~".
    discoveryState = DiscoveryState::searching({stranger});
    watch();
    ASSERT_TRUE(watcher->lastRecomputeSignature()->startsWith(QStringLiteral("gate~")));
    for (int second = 1; second <= 20; ++second) {
        advance(1s);
        watcher->flushPendingIdle(); // forced: handed on whatever the signature
    }
    // At 0 s, then 9 s and 18 s (more than 8 s after the last one).
    EXPECT_EQ(logs.withMessage(kRefusalLog).size(), 3);

    // Going offline changes the refusal's reason and thereby its signature. The fourth line
    // appears at 20 s, only 2 s after the one at 18 s, so the waiting time holds for a repeated
    // refusal and not for a different one.
    stranger.status = PeerStatus::offline;
    // No stream event is sent here: the forced flush reads the new state itself.
    discoveryState = DiscoveryState::searching({stranger});
    watcher->flushPendingIdle();
    EXPECT_EQ(logs.withMessage(kRefusalLog).size(), 4);
    const Json data = *logs.withMessage(kRefusalLog).last().data;
    // The entry names the pinned peer, peer-a, although the single peer in its breakdown is
    // peer-b. That shows the reader of the log which device was expected.
    EXPECT_EQ(data.value("pairedId", std::string()), kWatchedPeer.toStdString());
    ASSERT_EQ(data["peers"].size(), 1U);
    const QString line = QString::fromStdString(data["peers"][0].get<std::string>());
    EXPECT_TRUE(line.startsWith(QStringLiteral("Workshop PC ("))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("| reason rejectOffline |"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("| failed isOnline,idMatchesPaired,remotePinnedMatch")) ||
                line.contains(QStringLiteral("| failed isOnline,")))
        << line.toStdString();
}

TEST_F(SyncPeerWatcherTest, WithoutAnEligiblePeerTheCountsFollowThePinnedPeer) {
    // The pinned peer-a is not in the list, yet the watermark is resolved for it and not for the
    // listed stranger. The idle state then reports no mutual pairing and a count of 0, although
    // peer-b announces index 7.
    discoveryState = DiscoveryState::searching({watchedPeer(kWatchedOther)});
    watch();
    const QList<LogEntry> resolved = logs.withMessage(QStringLiteral("Pin-change watermark resolved"));
    ASSERT_EQ(resolved.size(), 1);
    EXPECT_EQ(resolved.front().data->value("peerId", std::string()), kWatchedPeer.toStdString());
    const auto* idle = std::get_if<SyncIdle>(&shown);
    ASSERT_NE(idle, nullptr);
    EXPECT_FALSE(idle->hasMutualPairing);
    EXPECT_EQ(idle->newCount, 0);

    // A discovery state that is not searching lists no peers.
    discoveryState = DiscoveryState::error(QStringLiteral("no network"));
    watcher->refreshFromCurrentState();
    EXPECT_TRUE(watcher->lastRecomputeSignature()->startsWith(QStringLiteral("empty~")));
}

TEST(SyncPeerEvaluatorTest, SignaturesWriteOnlyTheCountsOfPeersThatMaySyncNow) {
    // Decisions are looked up by peer id. peer-a may sync now and peer-b may not, which is the
    // difference the signature has to reflect.
    SyncPeerEvaluator::Decisions decisions;
    SyncPairingGateDecision ready;
    ready.syncNowAllowed = true;
    ready.reason = SyncPairingGateReason::readyMutual;
    SyncPairingGateDecision offline;
    offline.hasProject = true;
    offline.reason = SyncPairingGateReason::rejectOffline;
    decisions.insert(kWatchedPeer, ready);
    decisions.insert(kWatchedOther, offline);
    Peer a = watchedPeer();
    a.lastChangeAt = 55;
    Peer b = watchedPeer(kWatchedOther);
    b.status = PeerStatus::offline;
    b.remotePinnedDeviceId = QStringLiteral("x");
    // Passed in as b, a and returned as a, b. The fixed order keeps the signature stable when
    // discovery lists the same peers in another order.
    const QList<Peer> relevant = SyncPeerEvaluator::filterSyncRelevantPeers(decisions, kWatchedOther, {b, a});
    ASSERT_EQ(relevant.size(), 2);
    EXPECT_EQ(relevant.front().id.value(), kWatchedPeer) << "sorted by id";
    SyncPeerEvaluator evaluator(test::inMemoryPinnedDeviceStorage(std::make_shared<test::FakeHybridClock>()), nullptr);
    // Both peers were built with index 7, but only peer-a, which may sync now, has it written,
    // followed by its last change time 55. peer-b shows -1 in those places, so count changes of a
    // peer that cannot sync leave the signature alone. Its remote pin "x" is still written,
    // because a pin change can alter the gate's decision.
    EXPECT_EQ(evaluator.buildSyncRelevantSignature(decisions, kWatchedLocal, kWatchedOther, relevant, kWatchedProject),
              kWatchedProject + QStringLiteral("~peer-b~device-local~0~0~0~0~0~-1~peer-a:1:1:0::7:-1:55:") +
                  kWatchedPeerOrigin + QStringLiteral("|peer-b:0:0:0:x:-1:-1:-1:") + kWatchedPeerOrigin);
    // The single 1 after the id matches hasProject, the one flag set on this decision. The
    // reason's name closes the entry, so a refusal for another reason gives another signature and
    // is logged without waiting.
    EXPECT_EQ(SyncPeerEvaluator::buildGateRejectionSignature(decisions, {b}),
              QStringLiteral("peer-b:1:0:0:0:0:0:0:0:rejectOffline"));
    // Both peers are passed in, and only one is kept: peer-b is offline and its decision refuses
    // it.
    EXPECT_EQ(SyncPeerEvaluator::filterPinnedOnlinePeers(decisions, {b, a}).size(), 1);
}

} // namespace
} // namespace tovrin
