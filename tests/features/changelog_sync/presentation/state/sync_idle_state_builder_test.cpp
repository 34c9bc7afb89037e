// The unsynced count of the open project as the idle state shows it: the ways of counting, the holds and
// windows around them, and the refreshes asked while the pinned peer stays out of reach. Virtual time.

#include "core/shared/logger/app_logger.h"
#include "features/changelog_sync/presentation/state/sync_idle_state_builder.h"
#include "support/event_loop_helpers.h"
#include "support/fake_hybrid_clock.h"
#include "support/fake_scheduler.h"
#include "support/in_memory_pinned_device_storage.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/test_peers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

const QString kBuilderProject = QStringLiteral("project-1");
const QString kBuilderPeer = QStringLiteral("peer-a");
const QString kBuilderLocal = QStringLiteral("device-local");
// This origin differs from kBuilderLocal, so whatever a peer advertises under it counts as
// incoming. A gap under kBuilderLocal itself would be left out of the count.
const QString kBuilderOrigin = QStringLiteral("origin-x");

// Answers the builder's questions about local data from plain fields. The builder keeps a pointer
// to this object, so a field changed between two evaluations is seen by the next one. The project
// id passed to the clock methods is ignored.
class FakeCountInputs final : public SyncCountInputs {
public:
    std::optional<qint64> dbUnsyncedCount() const override { return db; }
    qint64 maxReceivedFromPeer() const override { return maxReceived; }
    bool maxReceivedFresh() const override { return maxFresh; }
    std::optional<qint64> localTotal() const override { return total; }
    bool isOurVclockPrimed(const QString&) const override { return primed; }
    SyncVclock ourVclockForProject(const QString&) const override { return ours; }
    // Only tallies the request and leaves `primed` alone, so the clock stays unprimed until the
    // test flips the field itself. That lets a test hold the builder in its waiting phase for as
    // long as it needs.
    void ensureOurVclockPrimed(const QString&) override { ++primeRequests; }

    // No test here sets `db` or `total`, so both stay without a value and the counts come from the
    // peer's data, `ours` and `maxReceived`.
    std::optional<qint64> db;
    qint64 maxReceived = 0;
    bool maxFresh = false;
    std::optional<qint64> total;
    // Primed with an empty `ours` is the default: this device then holds nothing of any origin,
    // and a peer clock of 7 counts as 7 incoming changes.
    bool primed = true;
    SyncVclock ours;
    int primeRequests = 0;
};

SyncPairingGateDecision builderDecision(bool allowed, SyncPairingGateReason reason, bool pending = false) {
    SyncPairingGateDecision decision;
    decision.syncNowAllowed = allowed;
    decision.pairingPending = pending;
    decision.reason = reason;
    return decision;
}

// The peer carries no clock, no index and no change count. Evaluated as it is, it gives the
// builder nothing to count from, which the test of the minute after a sync relies on.
Peer builderPeer(const QString& id = kBuilderPeer) {
    Peer peer = test::PeerSeed{id, QStringLiteral("Workshop PC"), QStringLiteral("u")};
    peer.projectIds = {kBuilderProject};
    return peer;
}

// The clock is filed under kBuilderProject. An empty map still leaves an entry for the project,
// which is a different input from a peer whose localMaxIndexVclock was never set.
Peer withVclock(Peer peer, QMap<QString, qint64> clock) {
    peer.localMaxIndexVclock = ProjectVectorClocks{{kBuilderProject, std::move(clock)}};
    return peer;
}

// Each test builds an Evaluation for the present virtual moment and hands it to
// handleResolvedPeers. What the builder decides to show comes back through `emit` into `shown`,
// and the builder reads `shown` again as its current state. Delayed emissions happen only when a
// test calls advance(), so both the moment and the number of emissions can be checked exactly.
class SyncIdleStateBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        SyncIdleStateBuilder::Inputs in;
        // A raw pointer to a fixture member. `counts` is declared before `builder`, so it is
        // destroyed after it and the pointer holds for the builder's whole life.
        in.counts = &counts;
        // `shown` keeps only the latest state and `emitted` keeps them all. A test may overwrite
        // `shown` to stage a sync in progress or completed without adding to `emitted`.
        in.emit = [this](SyncState state) {
            shown = state;
            emitted.append(state);
        };
        in.currentState = [this] { return shown; };
        // Stores the virtual time of each request rather than a tally, so the spacing of
        // recoveries can be measured.
        in.refreshDiscovery = [this] { refreshes.append(scheduler->elapsed()); };
        in.pins = pins;
        in.scheduler = scheduler;
        in.log = AppLogger::sync();
        builder = std::make_unique<SyncIdleStateBuilder>(std::move(in));
    }

    DateTime now() const { return scheduler->wallClock()->now().toUtc(); }

    // An evaluation in which `peer` passed the gate.
    SyncIdleStateBuilder::Evaluation eligible(const Peer& peer) const {
        SyncIdleStateBuilder::Evaluation evaluation;
        evaluation.decisions.insert(peer.id.value(), builderDecision(true, SyncPairingGateReason::readyMutual));
        evaluation.localDeviceId = kBuilderLocal;
        // The time is fixed when the evaluation is built, not when it is handled. After an
        // advance() a new evaluation is needed, or the builder would be given the old moment.
        evaluation.now = now();
        evaluation.pinnedPeerId = peer.id.value();
        evaluation.peers = {peer};
        // The peer stands in both lists: `peers` holds whoever is listed, `eligiblePeers` those
        // who passed the gate. refused() fills only the first and nobody() fills neither.
        evaluation.eligiblePeers = {peer};
        evaluation.projectId = kBuilderProject;
        return evaluation;
    }
    // An evaluation in which the listed pinned peer was refused for `reason`.
    SyncIdleStateBuilder::Evaluation refused(SyncPairingGateReason reason, bool pending = false) const {
        SyncIdleStateBuilder::Evaluation evaluation;
        const Peer peer = builderPeer();
        evaluation.decisions.insert(peer.id.value(), builderDecision(false, reason, pending));
        evaluation.localDeviceId = kBuilderLocal;
        evaluation.now = now();
        evaluation.pinnedPeerId = kBuilderPeer;
        // Listed but not eligible, with the refusal recorded under the peer's id, so the builder
        // can tell from the reason why nobody qualified.
        evaluation.peers = {peer};
        evaluation.projectId = kBuilderProject;
        return evaluation;
    }
    // The pin is still set although no peer is listed and no decision exists. This is how a peer
    // that vanished looks, as opposed to one that was seen and refused.
    SyncIdleStateBuilder::Evaluation nobody() const {
        SyncIdleStateBuilder::Evaluation evaluation;
        evaluation.localDeviceId = kBuilderLocal;
        evaluation.now = now();
        evaluation.pinnedPeerId = kBuilderPeer;
        evaluation.projectId = kBuilderProject;
        return evaluation;
    }
    // The peer advertises `count` changes per origin kBuilderOrigin; this device holds none of them.
    Peer countingPeer(qint64 count) const { return withVclock(builderPeer(), {{kBuilderOrigin, count}}); }

    // std::get throws when `shown` holds another alternative, so a test that put a SyncInProgress
    // or SyncCompleted there may call this only after an idle state was emitted.
    const SyncIdle& shownIdle() const { return std::get<SyncIdle>(shown); }
    // Timers fire first and the event loop is drained afterwards, so work that a timer queued has
    // also run before the next check.
    void advance(std::chrono::milliseconds by) {
        scheduler->advance(by);
        test::drainEventLoop();
    }

    test::LogCapture logs;
    // The declaration order matters from here on: `pins` is built from `hybrid`, so the clock has
    // to be initialised before the storage.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<test::FakeHybridClock> hybrid = std::make_shared<test::FakeHybridClock>();
    std::shared_ptr<PinnedDeviceStorage> pins = test::inMemoryPinnedDeviceStorage(hybrid);
    FakeCountInputs counts;
    std::unique_ptr<SyncIdleStateBuilder> builder;
    SyncState shown = defaultSyncIdleState();
    QList<SyncState> emitted;
    QList<std::chrono::milliseconds> refreshes;
};

// One row of the count by origin. `peerClock` is what the peer advertises, `ours` what this device
// holds and `acknowledged` the indexes stored as an accepted gap; `expected` is the resulting
// incoming count.
struct CountCase {
    const char* name;
    QMap<QString, qint64> peerClock;
    SyncVclock ours;
    QMap<QString, qint64> acknowledged;
    qint64 expected;
    const char* path;
};

TEST_F(SyncIdleStateBuilderTest, TheCountByOriginTakesTheAcknowledgedGapAndLeavesOutThisDevicesOwnRecords) {
    // The rows work out as 7 - 5 = 2; the same gap acknowledged up to 7, so 0; the local origin's
    // 9 - 3 ignored and 4 - 4 = 0 for A; and an origin missing from `ours`, which is held at zero,
    // so 3 - 0 = 3.
    const QList<CountCase> cases{
        {"behind by two", {{QStringLiteral("A"), 7}}, {{QStringLiteral("A"), 5}}, {}, 2, "vclock_per_origin"},
        {"gap acknowledged",
         {{QStringLiteral("A"), 7}},
         {{QStringLiteral("A"), 5}},
         {{QStringLiteral("A"), 7}},
         0,
         "vclock_per_origin"},
        {"own origin ahead on the peer",
         {{kBuilderLocal, 9}, {QStringLiteral("A"), 4}},
         {{kBuilderLocal, 3}, {QStringLiteral("A"), 4}},
         {},
         0,
         "vclock_per_origin"},
        {"unknown origin", {{QStringLiteral("B"), 3}}, {}, {}, 3, "vclock_per_origin"},
    };
    for (const CountCase& c : cases) {
        counts.ours = c.ours;
        // The storage outlives each pass of the loop. Without the clearing branch, the gap
        // acknowledged in the second case would still be on record for the cases after it.
        if (!c.acknowledged.isEmpty()) {
            test::await(
                pins->setVclockGap(kBuilderProject, kBuilderPeer, VclockGapRecord{c.acknowledged, false, now()}));
        } else {
            test::await(pins->clearVclockGap(kBuilderProject, kBuilderPeer));
        }
        const Peer peer = withVclock(builderPeer(), c.peerClock);
        const SyncUnsyncedCountModel model =
            builder->computeUnsyncedCountModel(peer, eligible(peer), std::nullopt, std::nullopt);
        EXPECT_EQ(model.incoming, c.expected) << c.name;
        EXPECT_TRUE(model.baselineKnown) << c.name;
        EXPECT_EQ(model.path, QString::fromLatin1(c.path)) << c.name;
    }
    const QList<LogEntry> ignored = logs.withMessage(QStringLiteral("D+ unsynced computation (vclock)"));
    ASSERT_FALSE(ignored.isEmpty());
    bool sawSelf = false;
    for (const LogEntry& entry : ignored) {
        // The local origin's difference in the third case is 9 - 3 = 6, and it must appear in the
        // log although that case counts 0. An entry without the field reads as 0 and does not
        // match.
        sawSelf = sawSelf || entry.data->value("ignoredSelfOriginDelta", 0) == 6;
    }
    EXPECT_TRUE(sawSelf) << "the own origin's difference is only logged";
}

TEST_F(SyncIdleStateBuilderTest, WithoutAClockTheCountFallsBackToIndexesThenToAdvertisedCounts) {
    // The last sync lies one hour back. `newer` is five minutes old and so falls after it, while
    // `older` is two hours old and falls before it.
    const DateTime synced = now().add(-std::chrono::hours(1));
    const qint64 newer = now().add(-std::chrono::minutes(5)).millisecondsSinceEpoch();
    const qint64 older = now().add(-std::chrono::hours(2)).millisecondsSinceEpoch();
    struct Case {
        const char* name;
        // When set, the peer gets a clock entry for the project with no origins in it; otherwise
        // it gets no clock at all. In neither case can the count by origin be used.
        bool emptyClock;
        std::optional<qint64> peerLocalMax;
        bool maxFresh;
        std::optional<qint64> peerCount;
        std::optional<qint64> lastChangeAt;
        qint64 expected;
        bool baselineKnown;
        const char* path;
    };
    // With an index of 10 against 6 received, the count is 4 and the advertised 99 is not
    // consulted. The last four rows compare with our own 8: 11 gives 3, while 8 gives 0. Fewer
    // than ours after a newer change gives 1, because something changed but the totals cannot say
    // how much. A change older than the last sync gives 0.
    const QList<Case> cases{
        {"empty clock skips the per-origin rule", true, 10, true, 99, newer, 4, true, "vector_clock"},
        {"index not read yet, no counts", false, 10, false, std::nullopt, newer, 0, false, "waiting_for_data"},
        {"index read, no counts", false, std::nullopt, true, std::nullopt, newer, 0, false, "missing_peer_counts"},
        {"peer changed, advertises fewer", false, std::nullopt, false, 5, newer, 1, true, "legacy_count_fallback"},
        {"peer changed, advertises as many", false, std::nullopt, false, 8, newer, 0, true, "legacy_count_fallback"},
        {"peer changed, advertises more", false, std::nullopt, false, 11, newer, 3, true, "legacy_count_fallback"},
        {"no newer change", false, std::nullopt, false, 5, older, 0, true, "legacy_count_fallback"},
    };
    // The received index of 6 is the same for every case. It counts only when `maxFresh` is set:
    // the second case has a peer index of 10 as well, but waits because our side has not been read
    // yet.
    counts.maxReceived = 6;
    for (const Case& c : cases) {
        Peer peer = builderPeer();
        if (c.emptyClock) {
            peer.localMaxIndexVclock = ProjectVectorClocks{{kBuilderProject, {}}};
        }
        if (c.peerLocalMax) {
            peer.localMaxIndex = ProjectCounts{{kBuilderProject, *c.peerLocalMax}};
        }
        if (c.peerCount) {
            peer.changelogCounts = ProjectCounts{{kBuilderProject, *c.peerCount}};
        }
        peer.lastChangeAt = c.lastChangeAt;
        counts.maxFresh = c.maxFresh;
        SyncIdleStateBuilder::Evaluation evaluation = eligible(peer);
        evaluation.ourAdvertisedCount = 8;
        // Unlike in the test before, the peer's last change and the time of the last sync are
        // passed here, since the comparison of advertised counts needs both. Every case sets
        // lastChangeAt, so it can be dereferenced.
        const SyncUnsyncedCountModel model = builder->computeUnsyncedCountModel(
            peer, evaluation, DateTime::fromMillisecondsSinceEpoch(*c.lastChangeAt), synced);
        EXPECT_EQ(model.incoming, c.expected) << c.name;
        EXPECT_EQ(model.baselineKnown, c.baselineKnown) << c.name;
        EXPECT_EQ(model.path, QString::fromLatin1(c.path)) << c.name;
    }
}

TEST_F(SyncIdleStateBuilderTest, CountsMissingWithinAMinuteOfACompletedSyncShowZeroAsKnown) {
    // Opens the window in which missing counts are taken to mean that nothing is left to fetch.
    // The peer evaluated below advertises nothing, so without the window its count would be
    // unknown.
    builder->markSyncCompleted(now());
    advance(59s);
    builder->handleResolvedPeers(eligible(builderPeer()));
    ASSERT_EQ(emitted.size(), 1);
    EXPECT_EQ(shownIdle().newCount, 0);
    EXPECT_TRUE(shownIdle().baselineKnown);
    EXPECT_TRUE(shownIdle().hasMutualPairing);
    // Shows that the known zero came from the window and not from one of the ordinary ways of
    // counting.
    EXPECT_EQ(builder->stickyActivationCount(), 1);
    // The end is exclusive: at 59 s the zero is still known, at exactly 60 s it no longer is.
    advance(1s);
    builder->handleResolvedPeers(eligible(builderPeer()));
    EXPECT_FALSE(shownIdle().baselineKnown) << "sixty seconds on, the count is not known";
}

TEST_F(SyncIdleStateBuilderTest, ARisingCountIsShownOnceAfterAQuietSpellAndAFallingOneAtOnce) {
    // The counts arrive at 0, 50 and 100 ms, and each rise restarts a wait of 150 ms. The state
    // therefore appears at 100 + 150 = 250 ms with the last count, 7. A wait that was not
    // restarted would already have ended at 150 ms, inside this loop.
    for (const qint64 count : {3, 5, 7}) {
        builder->handleResolvedPeers(eligible(countingPeer(count)));
        advance(50ms);
    }
    EXPECT_TRUE(emitted.isEmpty());
    advance(99ms);
    EXPECT_TRUE(emitted.isEmpty());
    advance(1ms);
    ASSERT_EQ(emitted.size(), 1);
    EXPECT_EQ(shownIdle().newCount, 7);
    // The intermediate 3 and 5 were never shown, so the step from nothing to something is logged
    // once.
    EXPECT_EQ(logs.withMessage(QStringLiteral("[UNSYNCED] appeared")).size(), 1);

    // No time is advanced before the check: 7 to 2 is a fall and skips the wait, as does 2 to 0
    // below.
    builder->handleResolvedPeers(eligible(countingPeer(2)));
    ASSERT_EQ(emitted.size(), 2);
    EXPECT_EQ(shownIdle().newCount, 2);
    builder->handleResolvedPeers(eligible(countingPeer(0)));
    EXPECT_EQ(shownIdle().newCount, 0);
    EXPECT_EQ(logs.withMessage(QStringLiteral("[UNSYNCED] cleared")).size(), 1);
}

TEST_F(SyncIdleStateBuilderTest, AnUnchangedSignatureEmitsNothingEvenWhenThePeersLastChangeMoved) {
    Peer peer = countingPeer(0);
    peer.lastChangeAt = 1000;
    builder->handleResolvedPeers(eligible(peer));
    ASSERT_EQ(emitted.size(), 1);
    // Only the peer's timestamp moves while the count stays 0. Since the timestamp is not part of
    // what is compared, a peer that keeps touching its records does not cause repeated emissions.
    peer.lastChangeAt = 2000;
    builder->handleResolvedPeers(eligible(peer));
    EXPECT_EQ(emitted.size(), 1);
    // While a sync is shown in progress nothing is emitted at all.
    shown = SyncInProgress{};
    builder->handleResolvedPeers(eligible(countingPeer(0)));
    EXPECT_EQ(emitted.size(), 1);
}

TEST_F(SyncIdleStateBuilderTest, TheStateWaitsWhileACompletedSyncIsShownUnlessForced) {
    shown = SyncCompleted{4, 100ms, false};
    SyncIdleStateBuilder::Evaluation evaluation = eligible(countingPeer(0));
    // The builder learns of the completed display from this flag. It works the state out all the
    // same but keeps it back until it is asked for.
    evaluation.completedShowing = true;
    builder->handleResolvedPeers(evaluation);
    EXPECT_TRUE(emitted.isEmpty());
    // Hands over the state kept back and reports that there was one. The second call below returns
    // false because the state is given out only once.
    EXPECT_TRUE(builder->emitPendingIdleIfAvailable());
    ASSERT_EQ(emitted.size(), 1);
    EXPECT_TRUE(shownIdle().hasMutualPairing);
    EXPECT_FALSE(builder->emitPendingIdleIfAvailable());

    // The pending state has just replaced the completed one in `shown`, so the completed display
    // is staged again before the forced evaluation.
    shown = SyncCompleted{4, 100ms, false};
    evaluation.forced = true;
    builder->handleResolvedPeers(evaluation);
    EXPECT_EQ(emitted.size(), 2) << "a forced evaluation is shown at once";
}

TEST_F(SyncIdleStateBuilderTest, AnUnprimedOwnClockHoldsTheShownStateTwoSecondsThenShowsThePreviousCountAsUnknown) {
    // Brings a count of 4 on screen first, after the 150 ms wait for a rise. This is the previous
    // count that the end of the hold falls back to.
    builder->handleResolvedPeers(eligible(countingPeer(4)));
    advance(150ms);
    ASSERT_EQ(shownIdle().newCount, 4);
    const int before = static_cast<int>(emitted.size());
    counts.primed = false;
    builder->handleResolvedPeers(eligible(countingPeer(9)));
    // The builder asks for the clock itself when it finds it unprimed. The fake does not answer by
    // priming it, so the hold runs its full length.
    EXPECT_EQ(counts.primeRequests, 1);
    advance(1s);
    builder->handleResolvedPeers(eligible(countingPeer(9))); // does not restart the hold
    // 1 s + 999 ms + 1 ms make two seconds from the first unprimed evaluation. Had the second
    // evaluation restarted the hold, the state would have come a second later.
    advance(999ms);
    EXPECT_EQ(emitted.size(), before);
    advance(1ms);
    ASSERT_EQ(emitted.size(), before + 1);
    // The peer advertises 9 by now, but without our own clock that number cannot be turned into a
    // count. The old 4 stays and is marked unknown, and the pairing flags are unaffected.
    EXPECT_EQ(shownIdle().newCount, 4);
    EXPECT_FALSE(shownIdle().baselineKnown);
    EXPECT_TRUE(shownIdle().hasMutualPairing);
    EXPECT_FALSE(shownIdle().isPairingPending);

    // Primed again before the hold ends: the hold is dropped.
    builder->handleResolvedPeers(eligible(countingPeer(9)));
    counts.primed = true;
    builder->handleResolvedPeers(eligible(countingPeer(9)));
    // Three seconds cover both the wait for the rise from 4 to 9 and the two seconds of the hold.
    // A hold left running would have put the unknown 4 back on screen.
    advance(3s);
    EXPECT_EQ(shownIdle().newCount, 9);
    EXPECT_TRUE(shownIdle().baselineKnown);
}

TEST_F(SyncIdleStateBuilderTest, PeersVanishingWithinAMinuteOfAGoodStateKeepIt) {
    builder->handleResolvedPeers(eligible(countingPeer(0)));
    const SyncIdle good = shownIdle();
    ASSERT_TRUE(good.hasMutualPairing);
    advance(59s);
    // Keeping the good state does not renew its minute. The time still runs from the last good
    // evaluation, so one more second is enough to end it.
    builder->handleResolvedPeers(nobody());
    EXPECT_EQ(shownIdle(), good);
    advance(1s);
    builder->handleResolvedPeers(nobody());
    EXPECT_FALSE(shownIdle().hasMutualPairing) << "a minute on, the peers' absence is shown";
    EXPECT_EQ(shownIdle().newCount, 0);
    EXPECT_TRUE(shownIdle().baselineKnown);
}

TEST_F(SyncIdleStateBuilderTest, APendingStateStaysFiveSecondsAfterThePinnedPeerLeavesTheList) {
    // The third field that matters is the pending flag: the peer is refused, but because its
    // pairing is under way the state shows it as pending.
    builder->handleResolvedPeers(refused(SyncPairingGateReason::pendingGrace, true));
    ASSERT_TRUE(shownIdle().isPairingPending);
    EXPECT_EQ(refreshes.size(), 1) << "pairing turning pending refreshes discovery once";
    // The end is inclusive, unlike the one-minute windows above: at exactly 5 s the pending state
    // still stands, and 1 ms later it is gone.
    advance(5s);
    builder->handleResolvedPeers(nobody());
    EXPECT_TRUE(shownIdle().isPairingPending);
    advance(1ms);
    builder->handleResolvedPeers(nobody());
    EXPECT_FALSE(shownIdle().isPairingPending);
}

TEST_F(SyncIdleStateBuilderTest, ANoPeersStreakRecoversOnlyForActionableReasonsOnAGrowingSchedule) {
    // The peer is refused once a second for longer than the whole recovery schedule takes in the
    // second half, so the absence of refreshes is not a matter of too little time.
    for (int second = 0; second < 400; ++second) {
        builder->handleResolvedPeers(refused(SyncPairingGateReason::rejectNotPinnedPeer));
        advance(1s);
    }
    EXPECT_TRUE(refreshes.isEmpty()) << "a peer that is not the pin is nothing a refresh would cure";
    EXPECT_EQ(
        logs.withMessage(QStringLiteral("no_peers streak entered (expected \u2014 peer not pinned or missing project)"))
            .size(),
        1);

    builder->handleResolvedPeers(eligible(countingPeer(0))); // ends the streak
    // Clears the record so that only the second streak is measured. `start` then takes off the 400
    // s already spent.
    refreshes.clear();
    const std::chrono::milliseconds start = scheduler->elapsed();
    for (int second = 0; second < 400; ++second) {
        builder->handleResolvedPeers(refused(SyncPairingGateReason::rejectOffline));
        if (second == 0) {
            // The first half logged a longer message that begins with the same words. It must not
            // be found here, so the lookup has to compare whole messages.
            EXPECT_TRUE(logs.withMessage(QStringLiteral("no_peers streak entered")).isEmpty())
                << "the first miss only counts";
        }
        advance(1s);
    }
    EXPECT_EQ(logs.withMessage(QStringLiteral("no_peers streak entered")).size(), 1);
    QList<qint64> at;
    for (const std::chrono::milliseconds t : refreshes) {
        at.append(std::chrono::duration_cast<std::chrono::seconds>(t - start).count());
    }
    // Entered on the second miss, first recovery on the third, then 30, 60, 120 and 120 s apart.
    EXPECT_EQ(at, QList<qint64>({2, 32, 92, 212, 332}));
    // The gaps add up to 2, 32, 92, 212 and 332 s; the next recovery would be due at 452 s, after
    // the loop has ended. The builder's own tally covers both streaks, so 5 also confirms that the
    // first one added nothing.
    EXPECT_EQ(builder->recoveryCount(), 5);
}

} // namespace
} // namespace tovrin
