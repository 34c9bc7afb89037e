/*
 * Runs the Windows network access cubit against a scripted firewall, with time, app lifecycle and
 * preferences faked. A startup status gives the first verdict, and later ones come from rechecks,
 * which never prompt the user, or from repairs, which do. The tests watch the emitted states, the
 * log and the stored dismissal side by side. Most begin with applyStartupStatus, since retrying or
 * dismissing needs a blocked state to start from.
 */
#include "core/infrastructure/storage/json_preference_store.h"
#include "features/network_access/data/firewall_prompt_backoff_store_impl.h"
#include "features/network_access/domain/inbound_access_repository.h"
#include "features/network_access/domain/usecases/check_inbound_access.h"
#include "features/network_access/domain/usecases/repair_inbound_access.h"
#include "features/network_access/network_access_test_doubles.h"
#include "features/network_access/presentation/state/windows_network_access_cubit.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// The key under which the dismissal time is stored, in milliseconds since the epoch. The tests
// read and plant it directly to see past the store class.
constexpr const char* kDismissedAt = "windows_firewall_gate_dismissed_at";

class WindowsNetworkAccessCubitTest : public ::testing::Test {
protected:
    // The cubit is built here, once the fakes exist. Check and repair share one repository, so
    // both take their answers from the same firewall queue.
    void SetUp() override {
        const auto repository = createInboundAccessRepository(firewall);
        cubit = std::make_shared<WindowsNetworkAccessCubit>(
            std::make_shared<CheckInboundAccess>(repository), std::make_shared<RepairInboundAccess>(repository),
            std::make_shared<FirewallPromptBackoffStoreImpl>(preferences), lifecycle, scheduler->wallClock());
        // Connected before a test can act, so `states` holds each emitted state but not the
        // initial unknown one.
        QObject::connect(cubit.get(), &CubitBase::stateChanged, [this] { states.append(cubit->state()); });
    }
    // Closes first and then drains the event loop, so that work still queued runs while the
    // fixture's members are alive.
    void TearDown() override {
        cubit->close();
        test::drainEventLoop();
    }

    // Gives the current blocked state, or an empty one after noting a failure. The assertion
    // cannot be an ASSERT, as gtest allows that only in functions returning void.
    const NetworkAccessBlocked& blocked() const {
        const NetworkAccessBlocked* state = cubit->state().as<NetworkAccessBlocked>();
        EXPECT_NE(state, nullptr) << cubit->state().toString().toStdString();
        // Static, so the returned reference stays valid after the call.
        static const NetworkAccessBlocked none;
        return state != nullptr ? *state : none;
    }

    test::LogCapture logs;
    // Comes before the firewall, which takes it in its own initialiser to wait out the latency.
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<test::ScriptedFirewall> firewall = std::make_shared<test::ScriptedFirewall>(scheduler);
    std::shared_ptr<InMemoryPreferenceStore> preferences = std::make_shared<InMemoryPreferenceStore>();
    std::shared_ptr<test::FakeAppLifecycleEvents> lifecycle = std::make_shared<test::FakeAppLifecycleEvents>();
    std::shared_ptr<WindowsNetworkAccessCubit> cubit;
    QList<NetworkAccessState> states;
};

TEST_F(WindowsNetworkAccessCubitTest, StartupStatusBecomesTheFirstVerdictAndTheGateIsLoggedOnce) {
    // Before any status arrives the verdict is unknown, and unknown does not count as blocked.
    EXPECT_TRUE(cubit->state().is<NetworkAccessUnknown>());
    EXPECT_FALSE(cubit->isBlocked());

    FirewallRuleStatus status;
    // The allow rule is missing as well, yet the block rule is reported as the cause.
    status.blockedByRule = true;
    status.blockingRules = {QStringLiteral("Block Tovrin")};
    cubit->applyStartupStatus(status);
    EXPECT_TRUE(cubit->isBlocked());
    EXPECT_EQ(blocked().status.cause, InboundBlockCause::firewallBlockRule);
    EXPECT_FALSE(blocked().repairing);
    EXPECT_FALSE(blocked().lastRepairFailed);
    const auto shown = logs.withMessage(QStringLiteral("Network access gate shown"));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].tag, QStringLiteral("NetworkAccess"));
    EXPECT_EQ(shown[0].data,
              (Json{{"cause", "firewallBlockRule"}, {"repairable", true}, {"blockingRules", {"Block Tovrin"}}}));

    // The same verdict again is a new state for the listeners, but the gate is not shown twice.
    firewall->answer(status);
    test::await(cubit->recheck());
    // One state from the startup status and one from the recheck, although both carry the same
    // verdict.
    EXPECT_EQ(states.size(), 2);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Network access gate shown")).size(), 1);
    // The single request was the recheck's, made without leave to prompt; the startup status was
    // handed in and asked nothing.
    EXPECT_EQ(firewall->prompts, std::vector<bool>{false});

    firewall->answer(test::openFirewallStatus());
    test::await(cubit->recheck());
    EXPECT_TRUE(cubit->state().is<NetworkAccessOpen>());
}

TEST_F(WindowsNetworkAccessCubitTest, ResumeRechecksOnceWatchedAndNoMoreAfterClose) {
    cubit->applyStartupStatus(test::missingRuleStatus());
    cubit->watchAppLifecycle();
    // Watching twice must leave one listener, otherwise each resume would ask the firewall twice.
    cubit->watchAppLifecycle();
    EXPECT_EQ(lifecycle->liveListeners(), 1);

    firewall->answer(test::openFirewallStatus());
    // Only a resume starts a recheck; other lifecycle changes leave the firewall alone.
    lifecycle->fire(AppLifecycleState::inactive);
    scheduler->flush();
    EXPECT_TRUE(firewall->prompts.empty());
    lifecycle->fire(AppLifecycleState::resumed);
    scheduler->flush();
    EXPECT_EQ(firewall->prompts, std::vector<bool>{false});
    EXPECT_TRUE(cubit->state().is<NetworkAccessOpen>());

    // Closing gives up the subscription, so the resume that follows adds no second request.
    cubit->close();
    EXPECT_EQ(lifecycle->liveListeners(), 0);
    lifecycle->fire(AppLifecycleState::resumed);
    scheduler->flush();
    EXPECT_EQ(firewall->prompts.size(), 1U);
}

// Overlaps a slow recheck with a quicker repair to show that the older answer cannot overwrite the
// newer one.
TEST_F(WindowsNetworkAccessCubitTest, RecheckIsSkippedDuringARepairAndALateAnswerIsDropped) {
    cubit->applyStartupStatus(test::missingRuleStatus());
    firewall->latency = 10s;
    // The recheck's answer (still missing) arrives after the repair's (open).
    firewall->answer(test::missingRuleStatus());
    // The fake takes an answer when a request starts, not when it ends, so the order here follows
    // the calls: the recheck gets the missing rule, the repair the open one.
    firewall->answer(test::openFirewallStatus());
    // Left running without an await; it keeps the 10 s latency it started with and is due at 10 s.
    auto recheck = cubit->recheck();
    scheduler->advance(1s);
    // Applies to the repair alone, which starts at 1 s and ends at 6 s, four seconds before the
    // recheck.
    firewall->latency = 5s;
    auto repair = cubit->repair();
    EXPECT_TRUE(blocked().repairing);
    // Called while the repair is under way, so it must return without asking the firewall.
    auto skipped = cubit->recheck();
    // Moves the virtual time to 21 s, past both due times, so the awaits below have nothing left
    // to wait for.
    scheduler->advance(20s);
    test::await(std::move(recheck));
    test::await(std::move(repair));
    test::await(std::move(skipped));
    // Two requests for three calls: the recheck without a prompt, the repair with one, and none
    // for the skipped recheck.
    EXPECT_EQ(firewall->prompts, (std::vector<bool>{false, true}));
    EXPECT_TRUE(cubit->state().is<NetworkAccessOpen>());
    EXPECT_FALSE(cubit->isRepairing());
}

TEST_F(WindowsNetworkAccessCubitTest, ARepairThatOpensIsGrantedAndForgetsTheDismissal) {
    cubit->applyStartupStatus(test::missingRuleStatus());
    // Stores a dismissal first, so that there is something for the successful repair to clear.
    test::await(cubit->continueWithoutSync());
    ASSERT_TRUE(preferences->getInt(QLatin1String(kDismissedAt)).has_value());

    firewall->answer(test::openFirewallStatus());
    test::await(cubit->repair());
    // Lets the removal of the stored dismissal finish before the preferences are checked.
    scheduler->flush();
    EXPECT_EQ(firewall->prompts, std::vector<bool>{true});
    // Guards the index below, which looks at the state just before the last: the repair announces
    // itself as running before its result comes.
    ASSERT_GE(states.size(), 2);
    EXPECT_TRUE(states[states.size() - 2].as<NetworkAccessBlocked>()->repairing);
    EXPECT_TRUE(cubit->state().is<NetworkAccessOpen>());
    const auto attempted = logs.withMessage(QStringLiteral("Firewall repair attempted"));
    ASSERT_EQ(attempted.size(), 1);
    EXPECT_EQ(attempted[0].data, (Json{{"inboundOpen", true}, {"repairable", false}}));
    const auto granted = logs.withMessage(QStringLiteral("Network access granted from gate"));
    ASSERT_EQ(granted.size(), 1);
    EXPECT_EQ(granted[0].data, (Json{{"inboundOpen", true}}));
    EXPECT_FALSE(preferences->containsKey(QLatin1String(kDismissedAt)));
}

// Covers both ways a repair can fail, an answer that is still blocked and an exception, which must
// end in the same kind of state.
TEST_F(WindowsNetworkAccessCubitTest, ARepairThatStaysBlockedOrThrowsEndsAsAFailedRepair) {
    cubit->applyStartupStatus(test::missingRuleStatus());
    FirewallRuleStatus declined;
    // `present` keeps its default of false, so the rule is still missing and the verdict stays
    // blocked.
    declined.uacDeclined = true;
    firewall->answer(declined);
    test::await(cubit->repair());
    EXPECT_TRUE(blocked().lastRepairFailed);
    EXPECT_FALSE(blocked().repairing);
    EXPECT_TRUE(blocked().status.uacDeclined);

    // A reply of the wrong type is logged and reads as a failed repair; nothing escapes.
    firewall->failWithTypeError();
    test::await(cubit->repair());
    EXPECT_TRUE(blocked().lastRepairFailed);
    EXPECT_FALSE(blocked().repairing);
    // An exception has to clear the running flag too; a flag left set would make later rechecks
    // skip themselves.
    EXPECT_FALSE(cubit->isRepairing());
    EXPECT_EQ(logs.withMessage(QStringLiteral("Firewall repair failed")).size(), 1);
}

TEST_F(WindowsNetworkAccessCubitTest, ARecheckThatThrowsKeepsTheState) {
    FirewallRuleStatus rule;
    // With the rule present, blocking all inbound is the sole cause, which gives blockedElsewhere.
    // That verdict must still stand after the failed recheck.
    rule.blockAllInbound = true;
    rule.present = true;
    cubit->applyStartupStatus(rule);
    // Counted after the startup status, so any state emitted by the failing recheck would show as
    // a difference.
    const int emitted = static_cast<int>(states.size());
    firewall->failWithTypeError();
    test::await(cubit->recheck());
    EXPECT_EQ(states.size(), emitted);
    EXPECT_EQ(blocked().status.cause, InboundBlockCause::blockedElsewhere);
    const auto failed = logs.withMessage(QStringLiteral("Network access recheck failed"));
    ASSERT_EQ(failed.size(), 1);
    // A failed recheck is logged as a warning and the exception does not reach the awaiting
    // caller.
    EXPECT_EQ(failed[0].level, LogLevel::warning);
}

TEST_F(WindowsNetworkAccessCubitTest, OnlyTheFirstContinueActsAndKeepsItsTime) {
    cubit->applyStartupStatus(test::missingRuleStatus());
    // Virtual time stands still until it is advanced, so the dismissal gets exactly this time.
    const qint64 first = scheduler->wallClock()->nowMilliseconds();
    test::await(cubit->continueWithoutSync());
    EXPECT_TRUE(cubit->gateDismissed());
    EXPECT_EQ(blocked().dismissedAt->millisecondsSinceEpoch(), first);
    EXPECT_EQ(preferences->getInt(QLatin1String(kDismissedAt)), first);
    const auto dismissed =
        logs.withMessage(QStringLiteral("Network access gate dismissed \u2014 continuing without sync"));
    ASSERT_EQ(dismissed.size(), 1);
    EXPECT_EQ(dismissed[0].data, (Json{{"cause", "firewallRuleMissing"}}));

    // Without this step a second write would store the same number and go unnoticed; after it, a
    // rewrite would store `first` plus 3,600,000 ms.
    scheduler->advance(1h);
    const int emitted = static_cast<int>(states.size());
    test::await(cubit->continueWithoutSync());
    // The repeat is silent throughout: no new state, no second log line and no new stored time.
    EXPECT_EQ(states.size(), emitted);
    EXPECT_EQ(logs.withMessage(QStringLiteral("Network access gate dismissed \u2014 continuing without sync")).size(),
              1);
    EXPECT_EQ(preferences->getInt(QLatin1String(kDismissedAt)), first);
}

// The dismissal lives in the state as well as in the preferences, so a failed write loses just the
// stored copy.
TEST_F(WindowsNetworkAccessCubitTest, ADismissalThatCannotBeSavedIsReportedAndStillHoldsForTheRun) {
    cubit->applyStartupStatus(test::missingRuleStatus());
    preferences->setFailWrites(true);
    // Counts the signal that tells the outside about a failed write; both failures in this test
    // are read from it.
    QSignalSpy failed(cubit.get(), &WindowsNetworkAccessCubit::preferenceWriteFailed);
    test::await(cubit->continueWithoutSync());
    EXPECT_EQ(failed.count(), 1);
    EXPECT_TRUE(cubit->gateDismissed());
    EXPECT_TRUE(blocked().dismissedAt.has_value());
    EXPECT_EQ(logs.withMessage(QStringLiteral("Could not save the network access gate dismissal")).size(), 1);

    // Clearing a stored one once access opens fails the same way, and is reported the same way.
    preferences->setFailWrites(false);
    // The failed write above left nothing stored, so a value is planted while writes work. Without
    // it there would be nothing to clear.
    preferences->setInt(QLatin1String(kDismissedAt), 1);
    preferences->setFailWrites(true);
    firewall->answer(test::openFirewallStatus());
    test::await(cubit->recheck());
    // Lets the attempt to clear the value finish, so that its failure is counted below.
    scheduler->flush();
    EXPECT_TRUE(cubit->state().is<NetworkAccessOpen>());
    EXPECT_EQ(failed.count(), 2);
    // The planted 1 is still there because the removal failed, yet the verdict has changed to open
    // regardless.
    EXPECT_EQ(preferences->getInt(QLatin1String(kDismissedAt)), 1);
}

} // namespace
} // namespace tovrin
