/*
 * Checks when a finished sync makes the node info screen reload, using a hand-driven stream of
 * sync reports and reload callbacks that stay pending until released. The first tests call the
 * static refresh directly with a count and watch which reloads start and when the returned task
 * ends. The later ones build a coordinator on the fake source, where a report travels through the
 * stream and needs a drained event loop before its effect can be seen. Start order is recorded by
 * name, and the gates sit in that same order, so gate 0 belongs to the reload that started first.
 */
#include "core/util/completer.h"
#include "core/util/detach.h"
#include "features/node_info/presentation/state/node_info_sync_reactivity_coordinator.h"
#include "support/event_loop_helpers.h"
#include "support/qstring_printers.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace tovrin {
namespace {

// Finished syncs, reported by hand.
class FakeSyncAppliedChangesSource final : public SyncAppliedChangesSource {
public:
    Stream<SyncAppliedChanges> appliedChanges() const override { return controller.stream(); }
    void report(const QString& projectId, int count) { controller.add(SyncAppliedChanges{projectId, count}); }

    StreamController<SyncAppliedChanges> controller;
};

// Three reloads that note when they start and finish only when released.
class SyncReloads {
public:
    // The initialiser fills the struct in its field order, which differs from the order in which
    // refresh starts them: nameplate, performance, events.
    NodeInfoSyncReactivityCoordinator::Reloads reloads() {
        return {reload(QStringLiteral("events")), reload(QStringLiteral("nameplate")),
                reload(QStringLiteral("performance"))};
    }

    void releaseAll() {
        for (Completer<void>& gate : gates) {
            if (!gate.isCompleted()) {
                gate.complete();
            }
        }
    }

    // Names are appended at the moment a reload is called, so this shows starts, not completions.
    QStringList started;
    // One gate per started reload, at the same index as its name in started. Tests reserve
    // capacity up front so that a later start does not move gates that are still pending.
    std::vector<Completer<void>> gates;

private:
    NodeInfoSyncReactivityCoordinator::Reload reload(const QString& name) {
        return [this, name]() -> QCoro::Task<void> {
            started.append(name);
            gates.emplace_back();
            return gates.back().future();
        };
    }
};

const QString kProject = QStringLiteral("project-1");

struct RuleCase {
    const char* label;
    int count;
    QStringList expected;
};

TEST(NodeInfoSyncReactivityCoordinatorTest, RefreshStartsTheThreeReloadsOnlyWhenChangesWereApplied) {
    const std::vector<RuleCase> cases = {
        {"nothing applied", 0, {}},
        {"a negative count", -1, {}},
        {"one applied", 1, {QStringLiteral("nameplate"), QStringLiteral("performance"), QStringLiteral("events")}},
        {"three applied", 3, {QStringLiteral("nameplate"), QStringLiteral("performance"), QStringLiteral("events")}},
    };
    for (const RuleCase& rule : cases) {
        SCOPED_TRACE(rule.label);
        SyncReloads fake;
        fake.gates.reserve(3);
        bool finished = false;
        // The lambda is a coroutine without captures: its parameters are copied into the coroutine
        // frame, whereas captures would live in the temporary closure, which is gone once this
        // statement ends.
        detach([](NodeInfoSyncReactivityCoordinator::Reloads reloads, int count, bool* done) -> QCoro::Task<void> {
            auto task = NodeInfoSyncReactivityCoordinator::refresh(std::move(reloads), count);
            co_await std::move(task);
            *done = true;
        }(fake.reloads(), rule.count, &finished));
        // All of them are running before any has finished.
        EXPECT_EQ(fake.started, rule.expected);
        // With a count of 0 or -1 there is nothing to wait for, so the task has ended before the
        // event loop runs; with 1 or 3 it is still held by the gates.
        EXPECT_EQ(finished, rule.expected.isEmpty());
        fake.releaseAll();
        // The detached coroutine writes through a pointer to a local of this loop pass, so it has
        // to end before the pass does.
        test::drainEventLoop();
        EXPECT_TRUE(finished);
    }
}

TEST(NodeInfoSyncReactivityCoordinatorTest, RefreshWaitsForTheLastOfTheReloads) {
    SyncReloads fake;
    fake.gates.reserve(3);
    bool finished = false;
    detach([](NodeInfoSyncReactivityCoordinator::Reloads reloads, bool* done) -> QCoro::Task<void> {
        auto task = NodeInfoSyncReactivityCoordinator::refresh(std::move(reloads), 2);
        co_await std::move(task);
        *done = true;
    }(fake.reloads(), &finished));
    ASSERT_EQ(fake.gates.size(), 3U);
    // Gates 0 and 2 are nameplate and events. Leaving the middle one, performance, for last shows
    // that neither the first nor the last started reload alone ends the wait.
    fake.gates[0].complete();
    fake.gates[2].complete();
    test::drainEventLoop();
    EXPECT_FALSE(finished);
    fake.gates[1].complete();
    test::drainEventLoop();
    EXPECT_TRUE(finished);
}

TEST(NodeInfoSyncReactivityCoordinatorTest, ReloadsMissingFromTheScreenAreSkipped) {
    SyncReloads fake;
    fake.gates.reserve(3);
    NodeInfoSyncReactivityCoordinator::Reloads reloads = fake.reloads();
    // An empty callback stands for a reload the screen does not offer. With two of the three
    // emptied, a count of 5 starts nameplate alone and the task still finishes.
    reloads.performanceReload = nullptr;
    reloads.eventsRefresh = nullptr;
    bool finished = false;
    detach([](NodeInfoSyncReactivityCoordinator::Reloads given, bool* done) -> QCoro::Task<void> {
        auto task = NodeInfoSyncReactivityCoordinator::refresh(std::move(given), 5);
        co_await std::move(task);
        *done = true;
    }(std::move(reloads), &finished));
    EXPECT_EQ(fake.started, QStringList{QStringLiteral("nameplate")});
    fake.releaseAll();
    test::drainEventLoop();
    EXPECT_TRUE(finished);
}

struct ReportCase {
    const char* label;
    QString projectId;
    int count;
    int expectedReloads;
};

TEST(NodeInfoSyncReactivityCoordinatorTest, OnlyASyncOfTheNodesProjectThatAppliedChangesReloads) {
    const std::vector<ReportCase> cases = {
        {"this project, three applied", kProject, 3, 3},
        {"this project, nothing applied", kProject, 0, 0},
        {"another project", QStringLiteral("project-2"), 3, 0},
    };
    for (const ReportCase& report : cases) {
        SCOPED_TRACE(report.label);
        // Declared before the coordinator, which takes it by reference, so it is destroyed after
        // it.
        FakeSyncAppliedChangesSource source;
        SyncReloads fake;
        fake.gates.reserve(3);
        NodeInfoSyncReactivityCoordinator coordinator(source, kProject, fake.reloads());
        source.report(report.projectId, report.count);
        test::drainEventLoop();
        EXPECT_EQ(fake.started.size(), report.expectedReloads);
        // Opens the pending gates so that waiting reloads can end while fake still exists.
        fake.releaseAll();
        test::drainEventLoop();
    }
}

TEST(NodeInfoSyncReactivityCoordinatorTest, EachSyncReloadsOnceAndNothingAfterStop) {
    FakeSyncAppliedChangesSource source;
    SyncReloads fake;
    fake.gates.reserve(9);
    NodeInfoSyncReactivityCoordinator coordinator(source, kProject, fake.reloads());
    source.report(kProject, 3);
    test::drainEventLoop();
    EXPECT_EQ(fake.started,
              (QStringList{QStringLiteral("nameplate"), QStringLiteral("performance"), QStringLiteral("events")}));
    fake.releaseAll();
    // Reported before the stop, delivered after it: dropped.
    source.report(kProject, 2);
    // The stream delivers through the event loop, so the report of 2 is still queued here and
    // stopping can discard it.
    coordinator.stop();
    test::drainEventLoop();
    // Still the three starts of the first sync; a delivered second report would have made it six.
    EXPECT_EQ(fake.started.size(), 3);
    EXPECT_TRUE(coordinator.isStopped());
}

} // namespace
} // namespace tovrin
