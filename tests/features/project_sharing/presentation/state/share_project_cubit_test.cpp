/*
 * Drives the state holder of a share dialog through the life of an offer: generation, countdown,
 * expiry, join request, transfer, completion and closing, together with the warnings about blocked
 * inbound traffic. The fixture builds it over fakes that share one wall clock and one scheduler,
 * so time moves only when a test moves it. A test usually calls start(), then adds events to the
 * repository or advances the scheduler. Events and states travel through the event loop, which has
 * to be drained before the recorded states are checked.
 */
#include "core/infrastructure/app/service_locator.h"
#include "features/lan_discovery/domain/services/local_network_permission_state.h"
#include "features/network_access/domain/local_network_gate_telemetry.h"
#include "features/permission/domain/usecases/open_app_settings.h"
#include "features/project_sharing/domain/usecases/initial_sync_usecases.h"
#include "features/project_sharing/presentation/state/share_project_cubit.h"
#include "features/project_sharing/presentation/state/share_project_cubit_factory.h"
#include "features/project_sharing/presentation/state/share_test_doubles.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/fixed_peer_provider.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/test_peers.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Given to start() and expected again in the recorded completion calls, which shows that the
// project id comes from the dialog and not from an event.
const QString kShareHolderProject = QStringLiteral("project-p");
const QString kShareHolderJoiner = QStringLiteral("joiner-device-1");

// One share dialog's holder over fakes of everything it talks to, in virtual time.
class ShareProjectCubitTest : public ::testing::Test {
protected:
    // The three use cases share one repository, so generating, listening and stopping act on the
    // same fake session and can be counted in one place.
    ShareProjectCubitTest() {
        repository = std::make_shared<test::ShareFakeRepository>(clock, scheduler);
        ShareProjectCubit::Deps deps;
        deps.generateQrPayload = std::make_shared<GenerateQrPayload>(repository);
        deps.listenForJoiner = std::make_shared<ListenForJoiner>(repository);
        deps.stopSharing = std::make_shared<StopSharing>(repository);
        deps.completion = completion;
        deps.diagnostics = diagnostics;
        deps.peerProvider = peers;
        deps.inboundContacts = inbound;
        deps.lifecycle = lifecycle;
        deps.permissionState = std::make_shared<LocalNetworkPermissionState>();
        deps.gateTelemetry = std::make_shared<LocalNetworkGateTelemetry>(clock);
        deps.openAppSettings = std::make_shared<OpenAppSettings>(permissions);
        deps.scheduler = scheduler;
        deps.wallClock = clock;
        cubit = std::make_unique<ShareProjectCubit>(std::move(deps));
        // Listening starts after construction, so the initial state is not recorded: the first
        // entry after start() is ShareProjectGenerating.
        subscription = cubit->stream().listen([this](const ShareProjectState& state) { states.push_back(state); });
    }

    // Cancels first, so that closing adds nothing more to states. Some tests close the cubit
    // themselves, hence the check. The last drain lets queued work finish while the fakes still
    // exist.
    ~ShareProjectCubitTest() override {
        subscription.cancel();
        if (!cubit->isClosed()) {
            cubit->close();
        }
        test::drainEventLoop();
    }

    // Awaiting covers the call itself; the drain afterwards delivers the states and events it left
    // in the queue, so that a test starts from a settled state.
    void start() {
        test::await(cubit->startSharing(QStringLiteral("owner-1"), QStringLiteral("Owner"), QStringLiteral("user-1"),
                                        kShareHolderProject, QStringLiteral("Pump station")));
        test::drainEventLoop();
    }

    // In another state this records a failure that names the actual state and returns an empty
    // value, so the test goes on to its other checks instead of dereferencing null.
    const ShareProjectReady& ready() const {
        const auto* value = cubit->state().as<ShareProjectReady>();
        EXPECT_NE(value, nullptr) << cubit->state().toString().toStdString();
        static const ShareProjectReady none;
        return value != nullptr ? *value : none;
    }

    // Tests take states.size() as a mark before a step and pass it here to see only what that step
    // emitted.
    QStringList typeNamesSince(size_t from) const {
        QStringList names;
        for (size_t i = from; i < states.size(); ++i) {
            names.append(states[i].typeName());
        }
        return names;
    }

    // Comes first because the log capture and the scheduler below take it in their initialisers.
    // Sharing one clock keeps timers and timestamps in step.
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>();
    test::LogCapture logs{clock};
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>(clock);
    std::shared_ptr<test::ShareFakeRepository> repository;
    std::shared_ptr<test::ShareFakeCompletion> completion = std::make_shared<test::ShareFakeCompletion>();
    std::shared_ptr<test::ShareFakeDiagnostics> diagnostics = std::make_shared<test::ShareFakeDiagnostics>();
    std::shared_ptr<test::FixedPeerProvider> peers = std::make_shared<test::FixedPeerProvider>();
    std::shared_ptr<test::ShareFakeInboundContacts> inbound = std::make_shared<test::ShareFakeInboundContacts>();
    std::shared_ptr<test::ShareFakeLifecycle> lifecycle = std::make_shared<test::ShareFakeLifecycle>();
    std::shared_ptr<test::ShareFakePermissions> permissions = std::make_shared<test::ShareFakePermissions>();
    std::unique_ptr<ShareProjectCubit> cubit;
    std::vector<ShareProjectState> states;
    // Declared last and so destroyed first: its callback writes to states, which has to outlive
    // it.
    Subscription subscription;
};

// The probe record ends in prompt=0, so merely opening the dialog must not ask the user for
// anything; a repair is recorded with prompt=1. The fake numbers its codes, and CODE01 marks the
// first offer.
TEST_F(ShareProjectCubitTest, StartShowsTheOfferAndProbesTheFirewallWithoutPrompting) {
    start();
    EXPECT_EQ(typeNamesSince(0), (QStringList{u"ShareProjectGenerating"_s, u"ShareProjectReady"_s}));
    EXPECT_EQ(ready().payload.accessCode, QStringLiteral("CODE01"));
    EXPECT_EQ(ready().timeRemaining, DateTime::Duration(5min));
    EXPECT_FALSE(ready().localBlockCause.has_value());
    EXPECT_EQ(diagnostics->calls, QStringList{QStringLiteral("8765-8775 prompt=0")});
    EXPECT_EQ(repository->listenedCodes, QStringList{QStringLiteral("CODE01")});
    EXPECT_EQ(logs.withMessage(QStringLiteral("Project sharing started")).size(), 1);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Starting share for project")).size(), 1);
}

// The text of the failure has to reach the error state unchanged, since it is what the user gets
// to read.
TEST_F(ShareProjectCubitTest, AFailedGenerationShowsItsMessage) {
    repository->failGeneration = QStringLiteral("No local network address found");
    start();
    EXPECT_EQ(cubit->state(),
              ShareProjectState(ShareProjectError{QStringLiteral("No local network address found"), true}));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Failed to generate QR")).size(), 1);
}

TEST_F(ShareProjectCubitTest, TheCountdownTicksEverySecondAndATickAtExactlyZeroEmitsNothing) {
    repository->validity = 5s;
    start();
    // With a validity of 5 s, one second leaves 4 s, and two more leave 2 s.
    scheduler->advance(1s);
    EXPECT_EQ(ready().timeRemaining, DateTime::Duration(4s));
    scheduler->advance(2s);
    EXPECT_EQ(ready().timeRemaining, DateTime::Duration(2s));
    // The clock runs one second ahead of the timers: the tick at 4 s finds the offer's time used up,
    // the expiry timer (at 5 s) has not fired yet.
    clock->advance(1s);
    const size_t before = states.size();
    // The timers reach 4 s while the clock reads 5 s, so the remaining time is zero. The tick must
    // neither emit a state nor stop the session; the last value shown stays at 2 s.
    scheduler->advance(1s);
    EXPECT_EQ(states.size(), before);
    EXPECT_EQ(ready().timeRemaining, DateTime::Duration(2s));
    EXPECT_EQ(repository->stopCount, 0);
    // Now the timers reach 5 s and the expiry timer fires: one stop, then a fresh offer with the
    // next code.
    scheduler->advance(1s);
    EXPECT_EQ(repository->stopCount, 1);
    EXPECT_EQ(typeNamesSince(before),
              (QStringList{u"ShareProjectInitial"_s, u"ShareProjectGenerating"_s, u"ShareProjectReady"_s}));
    EXPECT_EQ(ready().payload.accessCode, QStringLiteral("CODE02"));
}

// The countdown and the expiry keep running after a joiner has asked; a request does not extend
// the offer.
TEST_F(ShareProjectCubitTest, ExpiryWhileAJoinerAskedStopsItAndShowsANewOffer) {
    repository->validity = 10s;
    start();
    repository->requestJoin(
        JoinerRequestedEvent{kShareHolderJoiner, QStringLiteral("Tablet"), std::nullopt, clock->now()});
    test::drainEventLoop();
    ASSERT_TRUE(cubit->state().is<ShareProjectJoinRequested>());
    // 3 s of 10 s are used up, which leaves 7 s. The tick may replace only the remaining time, so
    // the joiner's name is checked as well.
    scheduler->advance(3s);
    const auto* requested = cubit->state().as<ShareProjectJoinRequested>();
    ASSERT_NE(requested, nullptr);
    EXPECT_EQ(requested->timeRemaining, DateTime::Duration(7s));
    EXPECT_EQ(requested->joinerDeviceName, QStringLiteral("Tablet"));

    // This makes 9 s in total, one second short of expiry, so the request must still be showing.
    scheduler->advance(6s);
    ASSERT_TRUE(cubit->state().is<ShareProjectJoinRequested>());
    const size_t before = states.size();
    scheduler->advance(1s);
    // The waiting joiner is told before the old session ends; otherwise it would go on waiting for
    // an offer that no longer exists.
    EXPECT_EQ(repository->sentToJoiner, QStringList{QStringLiteral("transfer_stopped")});
    EXPECT_EQ(logs.withMessage(QStringLiteral("QR code expired, auto-regenerating")).size(), 1);
    EXPECT_EQ(typeNamesSince(before),
              (QStringList{u"ShareProjectInitial"_s, u"ShareProjectGenerating"_s, u"ShareProjectReady"_s}));
    EXPECT_EQ(ready().payload.accessCode, QStringLiteral("CODE02"));
    // The new offer starts with its full validity and is listened to under its own code.
    EXPECT_EQ(ready().timeRemaining, DateTime::Duration(10s));
    EXPECT_EQ(repository->listenedCodes, (QStringList{u"CODE01"_s, u"CODE02"_s}));
}

// The second call arrives while the first is still stopping the session. It must not begin a round
// of its own, as that would replace the new offer again at once.
TEST_F(ShareProjectCubitTest, TwoQuickRegenerationsStopOnceAndStartOnce) {
    start();
    repository->stopDelay = 50ms;
    auto first = cubit->regenerate();
    auto second = cubit->regenerate();
    // The stop delay runs in virtual time, so time has to advance before either call is awaited.
    scheduler->advance(50ms);
    test::await(std::move(first));
    test::await(std::move(second));
    test::drainEventLoop();
    EXPECT_EQ(repository->stopCount, 1);
    // One generation comes from start(), the other from the two regenerations together.
    EXPECT_EQ(repository->generateCount, 2);
    EXPECT_EQ(ready().payload.accessCode, QStringLiteral("CODE02"));
}

TEST_F(ShareProjectCubitTest, StopGoesBackToInitialAndDropsTimersAndSubscriptions) {
    start();
    test::await(cubit->stopSharing());
    test::drainEventLoop();
    EXPECT_TRUE(cubit->state().is<ShareProjectInitial>());
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
    EXPECT_FALSE(repository->events->hasListener());
    EXPECT_EQ(logs.withMessage(QStringLiteral("Project sharing stopped")).size(), 1);
}

// Closing the dialog ends the holder but not the owner's session, so that a transfer can be
// finished in the background: stopCount stays 0.
TEST_F(ShareProjectCubitTest, CloseKeepsTheOwnerSessionAndEmitsNothingMore) {
    start();
    cubit->close();
    test::drainEventLoop();
    const size_t before = states.size();
    // Ten minutes is twice the default validity of 5 min, so a countdown or expiry timer left
    // behind would show itself.
    scheduler->advance(10min);
    EXPECT_EQ(states.size(), before);
    EXPECT_EQ(repository->stopCount, 0);
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
    EXPECT_FALSE(repository->events->hasListener());
}

// One row of the silence table. Inbound silence is reported only if the offer has been shown long
// enough, a peer is visible and nothing reached the owner recently.
struct ShareSilenceCase {
    const char* label;
    // Added to the offer's creation time as the clock reads it at every tick.
    DateTime::Duration skew;
    int peerCount;
    // Time between the last inbound contact and the offer; empty if there was none.
    std::optional<DateTime::Duration> lastInboundBeforeOffer;
    bool flaggedAt120;
};

// The fixture is already a test class, so only the parameter interface is added to it.
class ShareProjectSilenceTest : public ShareProjectCubitTest, public ::testing::WithParamInterface<ShareSilenceCase> {};

TEST_P(ShareProjectSilenceTest, SilenceWhilePeersAreVisible) {
    const ShareSilenceCase& row = GetParam();
    for (int i = 0; i < row.peerCount; ++i) {
        peers->peers.append(test::PeerSeed{QStringLiteral("peer-%1").arg(i), QStringLiteral("Peer"), {}});
    }
    if (row.lastInboundBeforeOffer) {
        inbound->last = clock->now().subtract(*row.lastInboundBeforeOffer);
    }
    start();
    // Shifts the clock after the offer was created, while the timers keep their rhythm. With a
    // skew of -1000 microseconds, the tick at 120 s sees an offer shown for 119.999 s.
    clock->set(clock->now().add(row.skew));
    // One tick before the limit no row may show a cause; the next second decides.
    scheduler->advance(119s);
    EXPECT_FALSE(ready().localBlockCause.has_value()) << row.label;
    scheduler->advance(1s);
    if (row.flaggedAt120) {
        EXPECT_EQ(ready().localBlockCause, LocalBlockCause::inboundSilence) << row.label;
        // Silence has no known cause on this machine that could be repaired, so no repair may be
        // offered.
        EXPECT_FALSE(ready().canRepairBlock) << row.label;
        EXPECT_EQ(logs.withMessage(
                          QStringLiteral("Owner inbound looks blocked — nothing reached us while peers were visible"))
                      .size(),
                  1)
            << row.label;
    } else {
        EXPECT_FALSE(ready().localBlockCause.has_value()) << row.label;
    }
}

// The offer has to be shown for the full 120 s, and one millisecond less is not enough. Contact
// shortly before the offer still counts as proof: 59 s before prevents the warning, 61 s before
// does not.
INSTANTIATE_TEST_SUITE_P(
    Table, ShareProjectSilenceTest,
    ::testing::Values(
        ShareSilenceCase{"120 s shown with a peer", DateTime::Duration(0), 1, std::nullopt, true},
        ShareSilenceCase{"119.999 s shown", -DateTime::Duration(1000), 1, std::nullopt, false},
        ShareSilenceCase{"no peer visible", DateTime::Duration(0), 0, std::nullopt, false},
        ShareSilenceCase{"inbound 59 s before the offer", DateTime::Duration(0), 1, DateTime::Duration(59s), false},
        ShareSilenceCase{"inbound 61 s before the offer", DateTime::Duration(0), 1, DateTime::Duration(61s), true}));

// Tests the bare rule without timers, which allows limits finer than a tick. Durations are in
// microseconds, so 120000000 is 120 s and counts, while 119999999 does not. A cause already set, a
// proven contact or the absence of peers each prevents the flag, even after 600 s.
TEST(ShareProjectSilenceRuleTest, FlagsOnlyWithoutCauseOrProofWithAPeerAfter120Seconds) {
    struct Row {
        bool flagged;
        bool proven;
        int peers;
        DateTime::Duration shown;
        bool expected;
    };
    const Row rows[] = {
        {false, false, 1, DateTime::Duration(120000000), true},
        {false, false, 1, DateTime::Duration(119999999), false},
        {false, false, 1, DateTime::Duration(119999000), false},
        {true, false, 1, DateTime::Duration(600000000), false},
        {false, true, 1, DateTime::Duration(600000000), false},
        {false, false, 0, DateTime::Duration(600000000), false},
        {false, false, 3, DateTime::Duration(121000000), true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ShareProjectCubit::shouldFlagInboundSilence(row.flagged, row.proven, row.peers, row.shown),
                  row.expected)
            << row.flagged << row.proven << row.peers << " " << row.shown.count();
    }
}

// A firewall cause is more precise and can be repaired, so silence must not overwrite it, even at
// 150 s, well past the limit of 120 s.
TEST_F(ShareProjectCubitTest, SilenceIsNotFlaggedWhileAFirewallCauseIsSet) {
    peers->peers.append(test::PeerSeed{QStringLiteral("peer-a"), QStringLiteral("Peer"), {}});
    // A default status describes an active firewall without the needed rule.
    diagnostics->probeStatus = FirewallRuleStatus{};
    start();
    ASSERT_EQ(ready().localBlockCause, LocalBlockCause::firewallRuleMissing);
    scheduler->advance(150s);
    EXPECT_EQ(ready().localBlockCause, LocalBlockCause::firewallRuleMissing);
}

// A joiner's request is itself an inbound contact, so the warning goes away. If that proof were
// carried over to the next offer, the last check would find no cause.
TEST_F(ShareProjectCubitTest, AJoinerRequestClearsTheWarningAndProvesInboundForThatOfferOnly) {
    peers->peers.append(test::PeerSeed{QStringLiteral("peer-a"), QStringLiteral("Peer"), {}});
    repository->validity = 10min;
    start();
    scheduler->advance(120s);
    ASSERT_EQ(ready().localBlockCause, LocalBlockCause::inboundSilence);
    repository->requestJoin(
        JoinerRequestedEvent{kShareHolderJoiner, QStringLiteral("Tablet"), std::nullopt, clock->now()});
    test::drainEventLoop();
    ASSERT_TRUE(cubit->state().is<ShareProjectJoinRequested>());
    // A new offer starts unproven, and silence is counted from its creation again.
    test::await(cubit->regenerate());
    test::drainEventLoop();
    EXPECT_FALSE(ready().localBlockCause.has_value());
    scheduler->advance(119s);
    EXPECT_FALSE(ready().localBlockCause.has_value());
    scheduler->advance(1s);
    EXPECT_EQ(ready().localBlockCause, LocalBlockCause::inboundSilence);
}

TEST_F(ShareProjectCubitTest, FirewallStatusesGiveTheirCause) {
    struct Row {
        const char* label;
        FirewallRuleStatus status;
        std::optional<LocalBlockCause> cause;
        bool canRepair;
        QStringList rules;
    };
    // Starts from an open status, so that the changed field alone explains the result.
    FirewallRuleStatus blockAll = test::ShareFakeDiagnostics::openStatus();
    blockAll.blockAllInbound = true;
    FirewallRuleStatus byRule = test::ShareFakeDiagnostics::openStatus();
    byRule.blockedByRule = true;
    byRule.blockingRules = QStringList{QStringLiteral("Block Tovrin")};
    // Differs from byRule only in whether the block may be removed: the cause and rule names stay
    // the same, but no repair is offered.
    FirewallRuleStatus byFixedRule = byRule;
    byFixedRule.blockRepairable = false;
    FirewallRuleStatus missing;
    FirewallRuleStatus disabled;
    // The rule is missing here too, but a firewall that is switched off blocks nothing, so no
    // cause is expected.
    disabled.firewallEnabled = false;
    const Row rows[] = {
        {"block-all without a rule", blockAll, LocalBlockCause::firewallBlockRule, false, {}},
        {"a repairable block rule", byRule, LocalBlockCause::firewallBlockRule, true, {u"Block Tovrin"_s}},
        {"a block rule we may not remove", byFixedRule, LocalBlockCause::firewallBlockRule, false, {u"Block Tovrin"_s}},
        {"rule missing", missing, LocalBlockCause::firewallRuleMissing, true, {}},
        {"firewall off", disabled, std::nullopt, true, {}},
        {"rule present", test::ShareFakeDiagnostics::openStatus(), std::nullopt, true, {}},
    };
    // Uses the fake's default status, which gives no cause. Each row then sets its own status and
    // regenerates, because a new offer probes the firewall again.
    start();
    for (const Row& row : rows) {
        diagnostics->probeStatus = row.status;
        test::await(cubit->regenerate());
        test::drainEventLoop();
        EXPECT_EQ(ready().localBlockCause, row.cause) << row.label;
        EXPECT_EQ(ready().canRepairBlock, row.canRepair) << row.label;
        EXPECT_EQ(ready().blockingRules, row.rules) << row.label;
    }
    // Four of the six rows have a cause, and each of them logs one warning.
    EXPECT_EQ(logs.withMessage(QStringLiteral("Owner inbound looks blocked")).size(), 4);
}

// Both entry points lead to the same repair and share one guard, so a double click cannot raise
// two prompts.
TEST_F(ShareProjectCubitTest, ARepairRunsOnceAtATimeAndAnOpenResultClearsTheCause) {
    diagnostics->probeStatus = FirewallRuleStatus{};
    diagnostics->holdRepairs = true;
    start();
    ASSERT_EQ(ready().localBlockCause, LocalBlockCause::firewallRuleMissing);
    auto first = cubit->resolveLocalBlock();
    auto second = cubit->repairInboundReachability();
    // The first repair is held open, so this await can only end if the second call returns without
    // waiting for it.
    test::await(std::move(second));
    EXPECT_TRUE(cubit->isRepairInFlight());
    ASSERT_EQ(diagnostics->heldRepairs.size(), 1u);
    // Completing the held repair with an open status plays a successful one; the cause goes away
    // without a new offer.
    diagnostics->heldRepairs.front().complete(test::ShareFakeDiagnostics::openStatus());
    test::await(std::move(first));
    test::drainEventLoop();
    EXPECT_FALSE(cubit->isRepairInFlight());
    EXPECT_FALSE(ready().localBlockCause.has_value());
    EXPECT_EQ(logs.withMessage(QStringLiteral("Firewall repair attempted")).size(), 1);
    // One silent probe from the start and one prompting repair; a second repair would add a third
    // entry.
    EXPECT_EQ(diagnostics->calls, (QStringList{u"8765-8775 prompt=0"_s, u"8765-8775 prompt=1"_s}));
}

// The rows run in order on one holder, each from the state the previous one left, so moving a row
// changes what later rows expect. Time stands still, which is why the join request still shows the
// full 5 min.
TEST_F(ShareProjectCubitTest, EachEventGivesItsState) {
    start();
    // A copy, because the events below replace the state it comes from.
    const QrPayload offer = ready().payload;
    DbSyncProgress progress{10, 3, 300, QStringLiteral("nodes"), clock->now()};
    struct Row {
        const char* label;
        InitialSyncEvent event;
        std::optional<ShareProjectState> expected; // none: the state stays
    };
    // The joiner's id and name come from the first row and are remembered for the later ones. A
    // pause shows progress only once a chunk has arrived. The reconnect event carries 2 and 5 and
    // is expected as 2 and 3, which fits 5 - 2 remaining. After a disconnect the state names the
    // project given to start(). The error state shows the message and leaves out the detail
    // "disk".
    const std::vector<Row> rows = {
        {"joiner asks", JoinerRequestedEvent{kShareHolderJoiner, QStringLiteral("Tablet"), std::nullopt, clock->now()},
         ShareProjectJoinRequested{offer, kShareHolderJoiner, QStringLiteral("Tablet"), clock->now(), 5min}},
        {"paused before any progress", TransferPausedEvent{},
         ShareProjectTransferPaused{offer, std::nullopt, QStringLiteral("Tablet")}},
        {"sync started", SyncStartedEvent{10, 1000}, std::nullopt},
        {"chunk progress", ChunkProgressEvent{progress},
         ShareProjectSyncing{offer, progress, kShareHolderJoiner, QStringLiteral("Tablet")}},
        {"paused while syncing", TransferPausedEvent{},
         ShareProjectTransferPaused{offer, progress, QStringLiteral("Tablet")}},
        {"resumed", TransferResumedEvent{}, std::nullopt},
        {"reconnecting", ReconnectingEvent{2, 5},
         ShareProjectJoinerReconnecting{offer, QStringLiteral("Tablet"), 2, 3}},
        {"joiner gone", JoinerDisconnectedEvent{QStringLiteral("Connection lost")},
         ShareProjectJoinerDisconnected{QStringLiteral("Tablet"), QStringLiteral("Pump station"),
                                        QStringLiteral("Connection lost")}},
        {"sync error", SyncErrorEvent{QStringLiteral("Failed to stream database"), QStringLiteral("disk")},
         ShareProjectError{QStringLiteral("Failed to stream database"), true}},
        {"a joiner's own event", ConnectionEstablishedEvent{}, std::nullopt},
    };
    for (const Row& row : rows) {
        // Taken before the event, so that a row without an expected state can check that nothing
        // changed.
        const ShareProjectState before = cubit->state();
        repository->events->add(row.event);
        test::drainEventLoop();
        EXPECT_EQ(cubit->state(), row.expected.value_or(before))
            << row.label << ": " << cubit->state().toString().toStdString();
    }
}

// Here the stream itself fails instead of delivering an error event. The exception's text has to
// end up in the message shown.
TEST_F(ShareProjectCubitTest, AStreamErrorShowsTheConnectionError) {
    start();
    repository->events->addError(std::make_exception_ptr(std::runtime_error("socket reset")));
    test::drainEventLoop();
    const auto* failed = cubit->state().as<ShareProjectError>();
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->message.startsWith(QStringLiteral("connectionErrorWithDetails(")));
    EXPECT_TRUE(failed->message.contains(QStringLiteral("socket reset")));
    EXPECT_EQ(logs.withMessage(QStringLiteral("Event stream error")).size(), 1);
}

TEST_F(ShareProjectCubitTest, ACompletionRunsTheFinishingStepsInOrderAndReleasesEverything) {
    start();
    repository->requestJoin(
        JoinerRequestedEvent{kShareHolderJoiner, QStringLiteral("Tablet"), std::nullopt, clock->now()});
    test::drainEventLoop();
    // The ids in the event are wrong on purpose: the joiner has to come from the earlier request
    // and the project from start().
    repository->events->add(SyncCompleteEvent{1234, 6500ms, QStringLiteral("other"), QStringLiteral("other-project")});
    test::drainEventLoop();
    EXPECT_EQ(cubit->state(),
              ShareProjectState(ShareProjectComplete{1234, 6500ms, kShareHolderJoiner, QStringLiteral("Tablet")}));
    EXPECT_EQ(completion->calls,
              (QStringList{u"autoPin(joiner-device-1, project-p)"_s, u"refreshDiscovery(project-p)"_s,
                           u"baseline(joiner-device-1, project-p)"_s}));
    // After completion no timer may remain, or the expiry would replace the finished state with a
    // new offer.
    EXPECT_EQ(scheduler->activeTimerCount(), 0);
    EXPECT_FALSE(repository->events->hasListener());
}

// Nobody asked to join, so the steps run without a joiner, the id in the state is empty and a
// substitute name is shown.
TEST_F(ShareProjectCubitTest, ACompletionWithoutAJoinerRequestPinsNothingAndNamesAnUnknownDevice) {
    start();
    repository->events->add(SyncCompleteEvent{10, 2s, {}, {}});
    test::drainEventLoop();
    EXPECT_EQ(cubit->state(),
              ShareProjectState(ShareProjectComplete{10, 2s, QString(), QStringLiteral("unknownDevice")}));
    EXPECT_EQ(completion->calls, (QStringList{u"autoPin(none, project-p)"_s, u"refreshDiscovery(project-p)"_s,
                                              u"baseline(none, project-p)"_s}));
}

// By then the data has been transferred, so a failed follow-up write must not turn the result into
// an error.
TEST_F(ShareProjectCubitTest, AThrowingBaselineWriteStillCompletes) {
    completion->throwOnBaseline = true;
    start();
    repository->requestJoin(
        JoinerRequestedEvent{kShareHolderJoiner, QStringLiteral("Tablet"), std::nullopt, clock->now()});
    test::drainEventLoop();
    repository->events->add(SyncCompleteEvent{5, 1s, {}, {}});
    test::drainEventLoop();
    EXPECT_TRUE(cubit->state().is<ShareProjectComplete>());
    EXPECT_TRUE(completion->calls.contains(QStringLiteral("autoPin(joiner-device-1, project-p)")));
}

// Both signals are queued before the loop runs, and yet only one stop and one new offer may
// follow.
TEST_F(ShareProjectCubitTest, ASuspensionRestoreRenewsTheOfferOnceAndMarksIt) {
    start();
    lifecycle->resumed.add(Unit{});
    lifecycle->resumed.add(Unit{});
    test::drainEventLoop();
    scheduler->flush();
    EXPECT_EQ(repository->stopCount, 1);
    EXPECT_EQ(ready().payload.accessCode, QStringLiteral("CODE02"));
    EXPECT_TRUE(ready().restoredAfterSuspension);
    // The mark belongs to the offer made after the suspension; an ordinary renewal must not carry
    // it on.
    test::await(cubit->regenerate());
    test::drainEventLoop();
    EXPECT_FALSE(ready().restoredAfterSuspension);
}

// Each dialog needs a holder of its own, since a closed one emits nothing more, while the services
// behind it are shared.
TEST_F(ShareProjectCubitTest, TheRegistryBuildsAFreshHolderEachTimeOverSharedServices) {
    ServiceLocator registry;
    registry.registerSingleton<GenerateQrPayload>(std::make_shared<GenerateQrPayload>(repository));
    registry.registerSingleton<ListenForJoiner>(std::make_shared<ListenForJoiner>(repository));
    registry.registerSingleton<StopSharing>(std::make_shared<StopSharing>(repository));
    registry.registerSingleton<ShareSyncCompletionService>(completion);
    registry.registerSingleton<NativeNetworkDiagnosticsService>(diagnostics);
    registry.registerSingleton<PeerProvider>(peers);
    registry.registerSingleton<InboundContactMonitor>(inbound);
    registry.registerSingleton<AppLifecycleManager>(lifecycle);
    registry.registerSingleton<LocalNetworkPermissionState>(std::make_shared<LocalNetworkPermissionState>());
    registry.registerSingleton<LocalNetworkGateTelemetry>(std::make_shared<LocalNetworkGateTelemetry>(clock));
    registry.registerSingleton<OpenAppSettings>(std::make_shared<OpenAppSettings>(permissions));
    registry.registerSingleton<Scheduler>(scheduler);
    registry.registerSingleton<WallClock>(clock);
    // The factory keeps a reference to the registry, so the registry has to outlive every call to
    // it. It looks up the dependencies registered above when a holder is requested.
    registry.registerFactory<ShareProjectCubit>([&registry] { return createShareProjectCubit(registry); });
    const auto first = registry.get<ShareProjectCubit>();
    const auto second = registry.get<ShareProjectCubit>();
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->state().is<ShareProjectInitial>());
    // Two lookups give the same service, in contrast to the two different holders above.
    EXPECT_EQ(registry.get<StopSharing>(), registry.get<StopSharing>());
    // These two do not belong to the fixture, whose destructor closes only its own cubit.
    first->close();
    second->close();
}

} // namespace
} // namespace tovrin
