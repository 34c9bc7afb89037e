// The four steps of the sync details timeline for each state, the failure's text and the phase times.

#include "features/changelog_sync/presentation/state/sync_timeline.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Step = SyncStepStatus;

// Feeds hand-built sync states to the timeline and checks the steps it returns, with no widget or
// clock involved. Statuses come from the state passed to steps(), while completion times come from
// what observe() recorded earlier, so a test that checks times must observe its phases in order
// first. Each time is written as an offset from this fixed start, which keeps the results
// independent of the real clock.
const DateTime kTimelineStart = DateTime::local(2026, 6, 1, 9, 30);

SyncState timelineRun(SyncPhase phase, qint64 applied = 0, qint64 total = 0) {
    SyncProgress progress;
    progress.phase = phase;
    progress.applied = applied;
    progress.total = total;
    return SyncInProgress{progress};
}

QList<Step> statusesOf(const QList<SyncStepData>& steps) {
    QList<Step> statuses;
    for (const SyncStepData& step : steps) {
        statuses.append(step.status);
    }
    return statuses;
}

TEST(SyncTimelineTest, EachStateLightsItsSteps) {
    SyncIdle waiting;
    waiting.newCount = 2;
    waiting.hasMutualPairing = true;
    SyncIdle upToDate;
    upToDate.hasMutualPairing = true;
    SyncIdle unpaired;
    SyncRetrying retrying;
    retrying.phase = SyncPhase::negotiating;
    struct Case {
        const char* name;
        SyncState state;
        QList<Step> statuses;
    };
    // An empty list means the timeline has no steps at all, which differs from four pending ones:
    // waiting changes give none, an unpaired project gives four.
    const std::vector<Case> cases{
        {"changes waiting", waiting, {}},
        {"up to date", upToDate, {Step::completed, Step::completed, Step::completed, Step::completed}},
        {"not paired", unpaired, {Step::pending, Step::pending, Step::pending, Step::pending}},
        {"a peer syncs here", SyncReceiving{}, {Step::active, Step::pending, Step::pending, Step::pending}},
        {"moving files",
         timelineRun(SyncPhase::fileTransferring),
         {Step::completed, Step::completed, Step::active, Step::pending}},
        {"retrying while negotiating", retrying, {Step::completed, Step::active, Step::pending, Step::pending}},
        {"completed", SyncCompleted{}, {Step::completed, Step::completed, Step::completed, Step::completed}},
    };
    const SyncTimeline timeline;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<SyncStepData> steps = timeline.steps(c.state);
        EXPECT_EQ(statusesOf(steps), c.statuses);
        // None of these states is a failure, so no step may carry an error text or a retry, not
        // even the active step of the retrying state.
        for (const SyncStepData& step : steps) {
            EXPECT_FALSE(step.errorMessage);
            EXPECT_FALSE(step.offersRetry);
        }
    }
    EXPECT_EQ(timeline.steps(upToDate)[0].title, u"preparingChanges"_s);
    EXPECT_EQ(timeline.steps(upToDate)[2].titleKey, u"syncingData"_s);
    EXPECT_EQ(timeline.steps(upToDate)[3].description, u"finalizingDesc"_s);
}

TEST(SyncTimelineTest, AFailedRunMarksTheStepItFailedInWithItsTextAndARetry) {
    SyncTimeline timeline;
    timeline.observe(timelineRun(SyncPhase::connecting), kTimelineStart);
    timeline.observe(timelineRun(SyncPhase::transferring, 4, 10), kTimelineStart.add(2s));
    SyncProgress failedProgress;
    failedProgress.phase = SyncPhase::failed;
    failedProgress.total = 10;
    failedProgress.applied = 4;
    // The progress says only that the run failed, so the step to blame has to come from the phases
    // observed before: transferring was last, which is the third step.
    const SyncState failed = SyncFailed{u"Connection reset"_s, failedProgress};
    const QList<SyncStepData> steps = timeline.steps(failed);
    EXPECT_EQ(statusesOf(steps), (QList<Step>{Step::completed, Step::completed, Step::error, Step::pending}));
    // The count is what is still missing, not what was applied: total 10 minus applied 4 gives 6.
    EXPECT_EQ(steps[2].errorMessage, u"failedToSyncData(failed: 6, total: 10)"_s);
    EXPECT_TRUE(steps[2].offersRetry);
    // A step is done when the next one's phase is first seen, so the second step takes the time of
    // transferring, two seconds in.
    EXPECT_EQ(steps[1].completedAt, kTimelineStart.add(2s));

    // Without a total the run's own text; a failure without a message names its reason.
    failedProgress.total = 0;
    EXPECT_EQ(SyncTimeline::failureMessage(SyncFailed{u"Connection reset"_s, failedProgress}), u"Connection reset"_s);
    EXPECT_EQ(SyncTimeline::failureMessage(SyncFailure{SyncFailureReason::peerOffline, u"  "_s}),
              u"syncFailurePeerOffline"_s);
    // The message is trimmed before use. The case above is blank once trimmed and so falls back to
    // the reason's key.
    EXPECT_EQ(SyncTimeline::failureMessage(SyncFailure{SyncFailureReason::notPaired, u" Pair first "_s}),
              u"Pair first"_s);
    EXPECT_EQ(SyncTimeline::failureMessage(SyncIdle{}), std::nullopt);
}

TEST(SyncTimelineTest, PhaseTimesKeepTheFirstSightingAndANewRunClearsThem) {
    SyncTimeline timeline;
    timeline.observe(timelineRun(SyncPhase::connecting), kTimelineStart);
    timeline.observe(timelineRun(SyncPhase::negotiating), kTimelineStart.add(1s));
    // A second sighting one second later must not move the first step's end, which stays at 1s.
    timeline.observe(timelineRun(SyncPhase::negotiating), kTimelineStart.add(2s));
    timeline.observe(timelineRun(SyncPhase::transferring), kTimelineStart.add(3s));
    timeline.observe(SyncCompleted{}, kTimelineStart.add(4s));
    const QList<SyncStepData> steps = timeline.steps(SyncCompleted{});
    EXPECT_EQ(steps[0].completedAt, kTimelineStart.add(1s));
    EXPECT_EQ(steps[1].completedAt, kTimelineStart.add(3s));
    EXPECT_EQ(steps[2].completedAt, kTimelineStart.add(4s));
    // No later phase follows the last step, so it has no completion time even after a completed
    // run.
    EXPECT_EQ(steps[3].completedAt, std::nullopt);

    // Connecting marks a new run: negotiating loses its old time, and connecting takes the new one
    // instead of keeping the first.
    timeline.observe(timelineRun(SyncPhase::connecting), kTimelineStart.add(1min));
    EXPECT_EQ(timeline.phaseTime(SyncPhase::negotiating), std::nullopt);
    EXPECT_EQ(timeline.phaseTime(SyncPhase::connecting), kTimelineStart.add(1min));
    EXPECT_EQ(timeline.lastPhaseSeen(), SyncPhase::connecting);
}

} // namespace
} // namespace tovrin
