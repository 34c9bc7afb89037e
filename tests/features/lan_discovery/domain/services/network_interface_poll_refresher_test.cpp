/*
 * Checks the poll that compares the machine's interface addresses with a remembered baseline and
 * hands a change to the repository. Scripted snapshots replace the real interface list, a fake
 * scheduler supplies the ticks, and a test repository counts the handled changes and can hold or
 * fail them. A check takes a snapshot, compares it as a set, and on a change logs it, adopts it as
 * the baseline and awaits the handling. Tests either call checkOnce directly or start the timer
 * and advance time.
 */
#include "features/lan_discovery/domain/services/network_interface_poll_refresher.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"
#include "support/uncaught_errors.h"
#include "watcher_test_repository.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

namespace tovrin {
namespace {

using namespace Qt::StringLiterals;
using std::chrono::seconds;

// Hands out the scripted snapshots one per call, then the last one again; an empty optional throws.
struct ScriptedSnapshots {
    std::deque<std::optional<QStringList>> script;
    // Keeps the latest scripted entry, so a drained script goes on answering. An empty entry is
    // kept too, and calls keep throwing until a new script supplies a list.
    std::optional<QStringList> last;
    int calls = 0;

    // The returned function captures this, so the struct must stay in place and outlive whoever
    // holds the function.
    NetworkInterfacePollRefresher::AddressSnapshot function() {
        return [this]() -> QCoro::Task<QStringList> {
            // Counted before anything can throw, so calls includes failed snapshots. Tests rely on
            // this to tell a skipped tick from one that ran.
            ++calls;
            if (!script.empty()) {
                last = script.front();
                script.pop_front();
            }
            if (!last) {
                // Thrown inside a coroutine, so the error travels in the task and surfaces where
                // the refresher awaits it.
                throw std::runtime_error("no interface list");
            }
            co_return *last;
        };
    }
};

// The member order matters: refresher is built from the scheduler, the repository and a function
// pointing into snapshots, so it comes last and is destroyed first.
struct PollRig {
    test::LogCapture logs;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<test::WatcherTestRepository> repository = std::make_shared<test::WatcherTestRepository>();
    ScriptedSnapshots snapshots;
    NetworkInterfacePollRefresher refresher{repository, scheduler, snapshots.function()};

    // Waits for the whole check, including any network-change handling; with a gate set on the
    // repository it would not return until the gate completes.
    void check() { test::await(refresher.checkOnce()); }
    QList<LogEntry> logged(const char* message) const { return logs.withMessage(QString::fromUtf8(message)); }
};

struct SnapshotCase {
    const char* label;
    QList<QStringList> snapshots;
    int expectedNetworkChanges;
};

class PollSnapshotTable : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(PollSnapshotTable, OnlyAChangedNonEmptySetAfterTheBaselineHandlesANetworkChange) {
    PollRig rig;
    for (const QStringList& snapshot : GetParam().snapshots) {
        // Each snapshot is added just before its check, so one check consumes exactly one entry.
        rig.snapshots.script.push_back(snapshot);
        rig.check();
    }
    EXPECT_EQ(rig.repository->networkChanges, GetParam().expectedNetworkChanges);
}

INSTANTIATE_TEST_SUITE_P(
    Snapshots, PollSnapshotTable,
    ::testing::Values(
        SnapshotCase{"TheFirstOnlySetsTheBaseline", {{u"lan0:10.0.0.5"_s}}, 0},
        SnapshotCase{"TheSameSetInAnotherOrder",
                     {{u"lan0:10.0.0.5"_s, u"lan1:fd00::5"_s}, {u"lan1:fd00::5"_s, u"lan0:10.0.0.5"_s}},
                     0},
        SnapshotCase{"AnAddressAdded", {{u"lan0:10.0.0.5"_s}, {u"lan0:10.0.0.5"_s, u"lan0:10.0.0.6"_s}}, 1},
        SnapshotCase{"EachChangeOnce",
                     {{u"lan0:10.0.0.5"_s}, {u"lan0:10.0.0.6"_s}, {u"lan0:10.0.0.6"_s}, {u"lan0:10.0.0.5"_s}},
                     2},
        SnapshotCase{"TheOnlyAddressGoneIsIgnored", {{u"lan0:10.0.0.5"_s}, {}}, 0},
        SnapshotCase{"GoneAndBackUnchanged", {{u"lan0:10.0.0.5"_s}, {}, {u"lan0:10.0.0.5"_s}}, 0},
        SnapshotCase{"GoneAndBackWithAnotherValue", {{u"lan0:10.0.0.5"_s}, {}, {u"lan0:10.0.0.9"_s}}, 1},
        SnapshotCase{"AnEmptyFirstSetsNoBaseline", {{}, {u"lan0:10.0.0.5"_s}, {u"lan0:10.0.0.5"_s}}, 0}),
    [](const auto& param) { return std::string(param.param.label); });

TEST(NetworkInterfacePollRefresherTest, AChangeIsLoggedSortedAndJoinedBeforeItIsHandled) {
    PollRig rig;
    // Both lists put lan1 first, so the lan0-first text in the log can only come from sorting.
    rig.snapshots.script = {QStringList{u"lan1:10.0.1.5"_s, u"lan0:10.0.0.5"_s},
                            QStringList{u"lan1:10.0.1.5"_s, u"lan0:10.0.0.7"_s, u"lan0:fd00::7"_s}};
    rig.check();
    // Setting the baseline is silent. No start line appears either, because checkOnce is called
    // without start.
    EXPECT_TRUE(rig.logs.entries().isEmpty());
    rig.check();

    const QList<LogEntry> changed = rig.logged("Local network addresses changed — handling network change");
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.front().level, LogLevel::info);
    EXPECT_EQ(changed.front().tag, QStringLiteral("InterfacePollRefresher"));
    EXPECT_EQ(*changed.front().data, (Json{{"previous", u"lan0:10.0.0.5,lan1:10.0.1.5"_s},
                                           {"current", u"lan0:10.0.0.7,lan0:fd00::7,lan1:10.0.1.5"_s}}));
    EXPECT_EQ(rig.repository->networkChanges, 1);
}

// start checks at once and then every 15 s; a second start leaves one timer.
TEST(NetworkInterfacePollRefresherTest, StartChecksAtOnceThenEveryFifteenSeconds) {
    PollRig rig;
    rig.snapshots.script = {QStringList{u"lan0:10.0.0.5"_s}};
    rig.refresher.start();
    // Runs the check that start set off, without moving the time on to a tick.
    rig.scheduler->flush();
    EXPECT_EQ(rig.snapshots.calls, 1);
    const QList<LogEntry> started = rig.logged("Interface-poll discovery refresher started");
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(*started.front().data, (Json{{"intervalSeconds", 15}}));

    rig.scheduler->advance(seconds(14));
    EXPECT_EQ(rig.snapshots.calls, 1);
    rig.scheduler->advance(seconds(1));
    EXPECT_EQ(rig.snapshots.calls, 2);

    rig.snapshots.script = {QStringList{u"lan0:10.0.0.8"_s}};
    rig.scheduler->advance(seconds(15));
    EXPECT_EQ(rig.repository->networkChanges, 1);

    // Starting again must replace the running timer. With two timers the last advance would take
    // two snapshots, and the total would be 6 instead of 5.
    rig.refresher.start();
    EXPECT_EQ(rig.scheduler->activeTimerCount(), 1);
    rig.scheduler->advance(seconds(15));
    EXPECT_EQ(rig.snapshots.calls, 5); // the restart's own check and one tick
}

// A tick while the network-change handling it started still runs does nothing; once it is done the
// next tick compares again.
TEST(NetworkInterfacePollRefresherTest, ATickDuringARunningCheckDoesNothing) {
    PollRig rig;
    rig.snapshots.script = {QStringList{u"lan0:10.0.0.5"_s}, QStringList{u"lan0:10.0.0.6"_s}};
    rig.refresher.start();
    rig.scheduler->flush();
    // Set only after the baseline check, so the handling of the first real change is what gets
    // held.
    rig.repository->gate.emplace();
    rig.scheduler->advance(seconds(15));
    ASSERT_EQ(rig.repository->networkChanges, 1);
    ASSERT_EQ(rig.snapshots.calls, 2);

    // Two ticks pass, at 30 and 45 seconds. Neither even takes a snapshot, which the unchanged
    // call count proves.
    rig.scheduler->advance(seconds(30));
    EXPECT_EQ(rig.snapshots.calls, 2);

    // The held run must be completed before the gate is removed. Draining the event loop then lets
    // the check finish; until it has, the next tick would be skipped like the others.
    rig.repository->gate->complete();
    rig.repository->gate.reset();
    test::drainEventLoop();
    rig.snapshots.script = {QStringList{u"lan0:10.0.0.7"_s}};
    rig.scheduler->advance(seconds(15));
    EXPECT_EQ(rig.snapshots.calls, 3);
    EXPECT_EQ(rig.repository->networkChanges, 2);
}

// checkOnce completes only when the handling it started has completed.
TEST(NetworkInterfacePollRefresherTest, ACheckCompletesWithTheNetworkChangeItStarted) {
    PollRig rig;
    rig.snapshots.script = {QStringList{u"lan0:10.0.0.5"_s}, QStringList{u"lan0:10.0.0.6"_s}};
    rig.check();
    rig.repository->gate.emplace();
    bool done = false;
    // The rig and the flag are passed as reference parameters instead of captures, because a
    // coroutine keeps its parameters in its own frame while captures would live in this temporary
    // lambda. Both outlive the task, which is awaited below.
    auto checking = [](NetworkInterfacePollRefresher& refresher, bool& flag) -> QCoro::Task<void> {
        auto check = refresher.checkOnce();
        co_await std::move(check);
        flag = true;
    }(rig.refresher, done);
    // Gives the check every chance to finish early, so a false flag really means it is waiting for
    // the handling.
    test::drainEventLoop();
    EXPECT_FALSE(done);
    rig.repository->gate->complete();
    test::await(std::move(checking));
    EXPECT_TRUE(done);
}

struct FailureCase {
    const char* label;
    bool snapshotFails;
    bool networkChangeFails;
};

class PollFailureTable : public ::testing::TestWithParam<FailureCase> {};

// A failing snapshot or network-change run is logged as a warning and its stack at debug, reaches no
// one as an uncaught error, and the next check runs as usual.
TEST_P(PollFailureTable, AFailureIsLoggedAndTheNextCheckRuns) {
    PollRig rig;
    test::UncaughtErrors uncaught;
    rig.repository->failNetworkChange = GetParam().networkChangeFails;
    // The first entry succeeds and sets the baseline; the second, taken at 15 seconds, is where
    // either the snapshot or the handling fails.
    rig.snapshots.script = {QStringList{u"lan0:10.0.0.5"_s}};
    if (GetParam().snapshotFails) {
        rig.snapshots.script.push_back(std::nullopt);
    } else {
        rig.snapshots.script.push_back(QStringList{u"lan0:10.0.0.6"_s});
    }
    rig.refresher.start();
    rig.scheduler->advance(seconds(15));

    const QList<LogEntry> failed = rig.logged("Interface poll failed");
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.front().level, LogLevel::warning);
    const QString error =
        GetParam().snapshotFails ? QStringLiteral("no interface list") : QStringLiteral("discovery refused the run");
    EXPECT_EQ(*failed.front().data, (Json{{"error", error}}));
    const QList<LogEntry> stack = rig.logged("Interface poll stack");
    ASSERT_EQ(stack.size(), 1);
    EXPECT_EQ(stack.front().level, LogLevel::debug);
    EXPECT_FALSE(stack.front().data->at("stack").get<QString>().isEmpty());
    EXPECT_TRUE(uncaught.messages.empty());

    rig.repository->failNetworkChange = false;
    rig.snapshots.script = {QStringList{u"lan0:10.0.0.9"_s}};
    rig.scheduler->advance(seconds(15));
    EXPECT_EQ(rig.snapshots.calls, 3);
    // Failed handling is counted as well. With a failing handler the runs are .5 to .6 and .6 to
    // .9, so 2; with a failing snapshot only .5 to .9, so 1.
    EXPECT_EQ(rig.repository->networkChanges, GetParam().networkChangeFails ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Failures, PollFailureTable,
                         ::testing::Values(FailureCase{"TheSnapshot", true, false},
                                           FailureCase{"TheNetworkChange", false, true}),
                         [](const auto& param) { return std::string(param.param.label); });

// A changed set whose handling failed still became the baseline: the same set again is no change.
TEST(NetworkInterfacePollRefresherTest, AFailedRunKeepsTheNewBaseline) {
    PollRig rig;
    rig.repository->failNetworkChange = true;
    rig.snapshots.script = {QStringList{u"lan0:10.0.0.5"_s}, QStringList{u"lan0:10.0.0.6"_s}};
    rig.check();
    rig.check();
    rig.check();
    EXPECT_EQ(rig.repository->networkChanges, 1);
}

} // namespace
} // namespace tovrin
