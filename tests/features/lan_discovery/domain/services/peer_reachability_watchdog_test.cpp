/*
 * Checks the watchdog that looks for peers gone silent and forces rediscovery. A check picks out
 * paired or error peers whose last contact is more than 150 seconds old, then either forces a run
 * or, within 300 seconds of the previous force, logs that it is cooling down. The rig shares one
 * wall clock between the scheduler, the log and the watchdog, so advancing the scheduler both
 * fires the 45-second ticks and ages the peers. The test repository counts the forced runs and can
 * hold or fail them.
 */
#include "features/lan_discovery/domain/services/peer_reachability_watchdog.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/uncaught_errors.h"
#include "watcher_test_repository.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using std::chrono::seconds;

constexpr const char* kForcing = "Paired peer(s) silently unreachable — forcing rediscovery";
constexpr const char* kCooling = "Stale paired peer(s) present but within force cooldown — skipping";

// The scheduler comes first because the log capture and the watchdog are built with its clock; the
// watchdog comes last because it needs all the others except the log.
struct WatchdogRig {
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    test::LogCapture logs{scheduler->wallClock()};
    std::shared_ptr<test::WatcherTestRepository> repository = std::make_shared<test::WatcherTestRepository>();
    PeerReachabilityWatchdog watchdog{repository, scheduler, scheduler->wallClock()};

    DateTime now() const { return scheduler->wallClock()->now(); }
    // A peer in `status` last seen `silence` before now.
    void addPeer(const QString& id, PeerStatus status, seconds silence) {
        Peer peer;
        peer.id = DeviceId(id);
        peer.status = status;
        // Stored as a fixed time, so the silence keeps growing as the clock advances. Nothing in
        // these tests refreshes it, not even a forced run, so a stale peer stays stale.
        peer.lastSeen = now().subtract(silence);
        repository->peerList.append(peer);
    }
    // Returns only once a forced run has finished, so tests that hold the run with a gate use the
    // timer instead.
    void check() { test::await(watchdog.checkOnce()); }
    qsizetype logged(const char* message) const { return logs.withMessage(QString::fromUtf8(message)).size(); }
};

struct StaleCase {
    const char* label;
    PeerStatus status;
    seconds silence;
    bool forces;
};

class WatchdogStaleTable : public ::testing::TestWithParam<StaleCase> {};

TEST_P(WatchdogStaleTable, OnlyPairedOrErrorPeersSilentPastTheThresholdForceRediscovery) {
    WatchdogRig rig;
    rig.addPeer(QStringLiteral("peer-a"), GetParam().status, GetParam().silence);
    rig.check();
    EXPECT_EQ(rig.repository->forcedRediscoveries, GetParam().forces ? 1 : 0);
    EXPECT_EQ(rig.logged(kForcing), GetParam().forces ? 1 : 0);
}

// The threshold is exclusive: 150 seconds is still fine and 151 is stale. Online, syncing and
// offline peers never count, even after ten minutes.
INSTANTIATE_TEST_SUITE_P(Peers, WatchdogStaleTable,
                         ::testing::Values(StaleCase{"Paired151s", PeerStatus::paired, seconds(151), true},
                                           StaleCase{"PairedAtTheThreshold", PeerStatus::paired, seconds(150), false},
                                           StaleCase{"Error151s", PeerStatus::error, seconds(151), true},
                                           StaleCase{"OnlineTenMinutes", PeerStatus::online, seconds(600), false},
                                           StaleCase{"SyncingTenMinutes", PeerStatus::syncing, seconds(600), false},
                                           StaleCase{"OfflineTenMinutes", PeerStatus::offline, seconds(600), false},
                                           StaleCase{"PairedFresh", PeerStatus::paired, seconds(10), false}),
                         [](const auto& param) { return std::string(param.param.label); });

TEST(PeerReachabilityWatchdogTest, TheForceNamesTheStalePeersInRegistryOrder) {
    WatchdogRig rig;
    // Added as b, c, a so that registry order differs from alphabetical order. The online peer-c
    // is equally silent but must not be named or counted.
    rig.addPeer(QStringLiteral("peer-b"), PeerStatus::error, seconds(400));
    rig.addPeer(QStringLiteral("peer-c"), PeerStatus::online, seconds(400));
    rig.addPeer(QStringLiteral("peer-a"), PeerStatus::paired, seconds(151));
    rig.check();

    const QList<LogEntry> forcing = rig.logs.withMessage(QString::fromUtf8(kForcing));
    ASSERT_EQ(forcing.size(), 1);
    EXPECT_EQ(forcing.front().level, LogLevel::warning);
    EXPECT_EQ(forcing.front().tag, QStringLiteral("PeerReachabilityWatchdog"));
    EXPECT_EQ(
        *forcing.front().data,
        (Json{{"staleCount", 2}, {"peerIds", Json::array({"peer-b", "peer-a"})}, {"staleThresholdSeconds", 150}}));
    EXPECT_EQ(rig.repository->forcedRediscoveries, 1);
}

// Started: the first check after 45 s; a peer stale from then on is forced at once, skipped with a log
// line on every tick within 300 s of the force, and forced again on the first tick after.
TEST(PeerReachabilityWatchdogTest, AStalePeerIsForcedOnceThenCoolsDownForFiveMinutes) {
    WatchdogRig rig;
    // 106 seconds of silence now become 151 at the first tick, one past the threshold, so that
    // very check has to force.
    rig.addPeer(QStringLiteral("peer-a"), PeerStatus::paired, seconds(151 - 45));
    rig.watchdog.start();
    const QList<LogEntry> started = rig.logs.withMessage(QStringLiteral("Peer reachability watchdog started"));
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(*started.front().data, (Json{{"intervalSeconds", 45}, {"staleThresholdSeconds", 150}}));
    // One second short of the first tick: start itself does not check.
    rig.scheduler->advance(seconds(44));
    EXPECT_EQ(rig.repository->forcedRediscoveries, 0);

    rig.scheduler->advance(seconds(1)); // 45 s: forced
    EXPECT_EQ(rig.repository->forcedRediscoveries, 1);
    rig.scheduler->advance(seconds(6 * 45)); // 90 … 315 s: 270 s after the force at most
    EXPECT_EQ(rig.repository->forcedRediscoveries, 1);
    // One line for each of the six ticks, 45 to 270 seconds after the force.
    EXPECT_EQ(rig.logged(kCooling), 6);
    const QList<LogEntry> cooling = rig.logs.withMessage(QString::fromUtf8(kCooling));
    EXPECT_EQ(cooling.front().level, LogLevel::debug);
    EXPECT_EQ(*cooling.front().data, (Json{{"staleCount", 1}}));

    rig.scheduler->advance(seconds(45)); // 360 s: 315 s after the force
    EXPECT_EQ(rig.repository->forcedRediscoveries, 2);
    EXPECT_EQ(rig.logged(kForcing), 2);
}

// The cooldown ends exactly 300 s after the decision.
TEST(PeerReachabilityWatchdogTest, TheCooldownEndsAtThreeHundredSeconds) {
    WatchdogRig rig;
    rig.addPeer(QStringLiteral("peer-a"), PeerStatus::paired, seconds(151));
    rig.check();
    // The watchdog was not started, so checks happen only where the test calls them, and moving
    // the wall clock sets the age of the last force exactly.
    rig.scheduler->wallClock()->advance(seconds(299));
    rig.check();
    EXPECT_EQ(rig.repository->forcedRediscoveries, 1);
    // At exactly 300 seconds a force is allowed again, so the cooldown's end is exclusive.
    rig.scheduler->wallClock()->advance(seconds(1));
    rig.check();
    EXPECT_EQ(rig.repository->forcedRediscoveries, 2);
}

TEST(PeerReachabilityWatchdogTest, WhileDiscoveryIsNotStartedNothingHappens) {
    WatchdogRig rig;
    rig.repository->started = false;
    rig.addPeer(QStringLiteral("peer-a"), PeerStatus::paired, seconds(600));
    rig.watchdog.start();
    // Ten ticks pass with a peer that is stale throughout, so the discovery state is the only
    // thing holding the watchdog back.
    rig.scheduler->advance(seconds(10 * 45));
    EXPECT_EQ(rig.repository->forcedRediscoveries, 0);
    EXPECT_EQ(rig.logged(kForcing) + rig.logged(kCooling), 0);

    rig.repository->started = true;
    // The very next tick forces, which shows that the idle ticks neither stopped the timer nor
    // began a cooldown.
    rig.scheduler->advance(seconds(45));
    EXPECT_EQ(rig.repository->forcedRediscoveries, 1);
}

// A tick while a forced run is still awaited does nothing, not even the cooldown line.
TEST(PeerReachabilityWatchdogTest, ATickDuringARunningCheckDoesNothing) {
    WatchdogRig rig;
    rig.addPeer(QStringLiteral("peer-a"), PeerStatus::paired, seconds(200));
    // Set before the start, so the first forced run, at 45 seconds, stays pending.
    rig.repository->gate.emplace();
    rig.watchdog.start();
    rig.scheduler->advance(seconds(45));
    ASSERT_EQ(rig.repository->forcedRediscoveries, 1);
    // Three ticks, at 90, 135 and 180 seconds. Each falls within the cooldown and would log the
    // cooling line if it got as far as looking at the peers.
    rig.scheduler->advance(seconds(3 * 45));
    EXPECT_EQ(rig.logged(kCooling), 0);

    // Completing the gate ends the held run, and draining the event loop lets the check return, so
    // that the next tick is not skipped.
    rig.repository->gate->complete();
    rig.repository->gate.reset();
    test::drainEventLoop();
    // This tick is at 225 seconds, 180 after the force, so it checks again but is still cooling
    // down.
    rig.scheduler->advance(seconds(45));
    EXPECT_EQ(rig.logged(kCooling), 1);
}

// A failing forced run is logged with its error and stack; the next tick checks again (inside the
// cooldown, which counts from the decision), and the first tick after it forces again.
TEST(PeerReachabilityWatchdogTest, AFailingForceIsLoggedAndTheNextTickChecksAgain) {
    WatchdogRig rig;
    test::UncaughtErrors uncaught;
    // Stays on for the whole test, so the second force fails too; the repository counts attempts,
    // not successes.
    rig.repository->failForce = true;
    rig.addPeer(QStringLiteral("peer-a"), PeerStatus::paired, seconds(200));
    rig.watchdog.start();
    rig.scheduler->advance(seconds(45));

    const QList<LogEntry> failed = rig.logs.withMessage(QStringLiteral("Peer reachability watchdog check failed"));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.front().level, LogLevel::error);
    EXPECT_EQ(failed.front().exception, QStringLiteral("discovery refused the run"));
    ASSERT_TRUE(failed.front().stackTrace.has_value());
    EXPECT_FALSE(failed.front().stackTrace->isEmpty());
    EXPECT_TRUE(uncaught.messages.empty());

    rig.scheduler->advance(seconds(45));
    EXPECT_EQ(rig.logged(kCooling), 1);
    // Ticks from 135 to 360 seconds. The one at 315 is only 270 after the failed force; the one at
    // 360 is 315 after it and forces again.
    rig.scheduler->advance(seconds(6 * 45));
    EXPECT_EQ(rig.repository->forcedRediscoveries, 2);
}

// Peers heard from recently: the watchdog stays silent.
TEST(PeerReachabilityWatchdogTest, NoStalePeersNoForceAndNoLine) {
    WatchdogRig rig;
    rig.addPeer(QStringLiteral("peer-a"), PeerStatus::paired, seconds(20));
    rig.watchdog.start();
    rig.scheduler->advance(seconds(2 * 45)); // 110 s silent at the second check
    EXPECT_EQ(rig.repository->forcedRediscoveries, 0);
    // Counting every entry, not just the two known messages, also rules out any other line from a
    // check that found nothing.
    EXPECT_EQ(rig.logs.entries().size(), 1); // the start line only
}

} // namespace
} // namespace tovrin
