/*
 * Checks that a finished share runs the same steps in the same order on two paths: the handler
 * used by the dialog, and the listener that works in the background. The steps are auto-pin,
 * discovery refresh and baseline, which a fake records as strings. One table of cases feeds both
 * paths. Further tests cover a missing overlay and a listener destroyed before delivery.
 * Background events arrive through the event loop, so those tests drain it before they look at the
 * results.
 */
#include "features/project_sharing/presentation/state/share_project_completion_handler.h"
#include "features/project_sharing/presentation/state/share_test_doubles.h"
#include "features/project_sharing/presentation/state/sharing_background_listener.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// One row serves both paths. An empty joinerId means that no joiner was seen, and steps lists the
// recorded calls expected from either path.
struct ShareCompletionCase {
    const char* label;
    QString joinerId;
    QString projectId;
    bool throwOnBaseline;
    QStringList steps;
};

// The owner finishes a share the same way whether its dialog still listened or the background did.
class ShareCompletionPathsTest : public ::testing::TestWithParam<ShareCompletionCase> {
protected:
    // Declared before logs, which takes the clock in its initialiser; members are initialised in
    // the order of their declaration.
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>();
    test::LogCapture logs{clock};
    std::shared_ptr<test::ShareFakeCompletion> completion = std::make_shared<test::ShareFakeCompletion>();
};

// The ids inside the event are deliberately wrong here: on this path the joiner and project must
// come from the arguments of handle().
TEST_P(ShareCompletionPathsTest, TheDialogPathRunsTheStepsThenCompletes) {
    const ShareCompletionCase& row = GetParam();
    completion->throwOnBaseline = row.throwOnBaseline;
    const ShareProjectCompletionHandler handler(completion);
    // The handler tells a missing joiner by an empty optional, while the table writes it as an
    // empty string.
    const std::optional<QString> joiner = row.joinerId.isEmpty() ? std::nullopt : std::optional<QString>(row.joinerId);
    const ShareProjectComplete complete =
        test::await(handler.handle(SyncCompleteEvent{42, 3200ms, QStringLiteral("ignored"), QStringLiteral("ignored")},
                                   joiner, QStringLiteral("Tablet"), row.projectId));
    EXPECT_EQ(completion->calls, row.steps) << row.label;
    // Row count and duration pass through unchanged, and a missing joiner shows up as an empty id.
    // The throwing row expects the same result, so a failed baseline write must not stop the
    // completion.
    EXPECT_EQ(complete, (ShareProjectComplete{42, 3200ms, row.joinerId, QStringLiteral("Tablet")})) << row.label;
    const QList<LogEntry> logged = logs.withMessage(QStringLiteral("Sync complete"));
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged.front().tag, QStringLiteral("ShareProjectCubit"));
}

// Here the ids come from the event itself, since there are no dialog arguments to take them from.
TEST_P(ShareCompletionPathsTest, TheBackgroundPathRunsTheSameStepsThenItsToast) {
    const ShareCompletionCase& row = GetParam();
    completion->throwOnBaseline = row.throwOnBaseline;
    test::ShareFakeRepository repository(clock, nullptr);
    QStringList toasts;
    SharingBackgroundListener::Deps deps;
    // The repository lives on the stack, so the shared pointer gets a deleter that does nothing;
    // the default one would delete an object it does not own. The listener is declared later and
    // is therefore destroyed before the repository.
    deps.repository = std::shared_ptr<InitialSyncRepository>(&repository, [](InitialSyncRepository*) {});
    deps.completion = [this] { return completion; };
    deps.overlayAvailable = [] { return true; };
    deps.showSuccessToast = [&toasts](const QString& title, const QString& message) {
        toasts.append(title + QStringLiteral(" | ") + message);
    };
    SharingBackgroundListener listener(deps);
    repository.background.add(SyncCompleteEvent{42, 3200ms, row.joinerId, row.projectId});
    test::drainEventLoop();
    EXPECT_EQ(completion->calls, row.steps) << row.label;
    // The duration is shown in whole seconds: 3200 ms becomes 3. The toast is also expected when
    // the baseline write throws.
    EXPECT_EQ(toasts, QStringList{QStringLiteral("syncComplete | syncCompletedMessage(rows: 42, seconds: 3)")})
        << row.label;
    EXPECT_EQ(logs.withMessage(QStringLiteral("Showing background sync complete toast")).size(), 1);
}

// Missing ids do not skip a step: all three calls are still made, with "none" for the joiner or an
// empty project. In the throwing row the baseline call is part of the list because it is attempted
// before it fails.
INSTANTIATE_TEST_SUITE_P(
    Table, ShareCompletionPathsTest,
    ::testing::Values(ShareCompletionCase{"joiner and project",
                                          QStringLiteral("joiner-1"),
                                          QStringLiteral("project-p"),
                                          false,
                                          {u"autoPin(joiner-1, project-p)"_s, u"refreshDiscovery(project-p)"_s,
                                           u"baseline(joiner-1, project-p)"_s}},
                      ShareCompletionCase{
                          "no project id",
                          QStringLiteral("joiner-1"),
                          QString(),
                          false,
                          {u"autoPin(joiner-1, )"_s, u"refreshDiscovery()"_s, u"baseline(joiner-1, )"_s}},
                      ShareCompletionCase{"no joiner seen",
                                          QString(),
                                          QStringLiteral("project-p"),
                                          false,
                                          {u"autoPin(none, project-p)"_s, u"refreshDiscovery(project-p)"_s,
                                           u"baseline(none, project-p)"_s}},
                      ShareCompletionCase{"a throwing baseline write",
                                          QStringLiteral("joiner-1"),
                                          QStringLiteral("project-p"),
                                          true,
                                          {u"autoPin(joiner-1, project-p)"_s, u"refreshDiscovery(project-p)"_s,
                                           u"baseline(joiner-1, project-p)"_s}}));

// The data steps must not depend on whether a message can be shown, so all three still run and
// only the toast is left out.
TEST(SharingBackgroundListenerTest, WithoutANavigatorOverlayItWarnsAndStillDoesTheDataSteps) {
    auto clock = std::make_shared<test::FakeWallClock>();
    test::LogCapture logs(clock);
    auto completion = std::make_shared<test::ShareFakeCompletion>();
    auto repository = std::make_shared<test::ShareFakeRepository>(clock, nullptr);
    int toasts = 0;
    SharingBackgroundListener::Deps deps;
    deps.repository = repository;
    deps.completion = [completion] { return completion; };
    deps.overlayAvailable = [] { return false; };
    deps.showSuccessToast = [&toasts](const QString&, const QString&) { ++toasts; };
    SharingBackgroundListener listener(deps);
    // An error event comes first and must leave no trace: the calls and the single warning
    // expected below belong to the completion after it.
    repository->background.add(SyncErrorEvent{QStringLiteral("ignored"), std::nullopt});
    repository->background.add(SyncCompleteEvent{7, 1s, QStringLiteral("joiner-1"), QStringLiteral("project-p")});
    test::drainEventLoop();
    EXPECT_EQ(completion->calls, (QStringList{u"autoPin(joiner-1, project-p)"_s, u"refreshDiscovery(project-p)"_s,
                                              u"baseline(joiner-1, project-p)"_s}));
    EXPECT_EQ(toasts, 0);
    const QList<LogEntry> warned =
        logs.withMessage(QStringLiteral("Navigator overlay unavailable — cannot show toast"));
    ASSERT_EQ(warned.size(), 1);
    EXPECT_EQ(warned.front().tag, QStringLiteral("SharingBackgroundListener"));
}

// The overlay and toast callbacks stay unset, because no event may get far enough to need them.
TEST(SharingBackgroundListenerTest, ADestroyedListenerHearsNothingMore) {
    auto clock = std::make_shared<test::FakeWallClock>();
    test::LogCapture logs(clock);
    auto completion = std::make_shared<test::ShareFakeCompletion>();
    auto repository = std::make_shared<test::ShareFakeRepository>(clock, nullptr);
    SharingBackgroundListener::Deps deps;
    deps.repository = repository;
    deps.completion = [completion] { return completion; };
    auto listener = std::make_unique<SharingBackgroundListener>(deps);
    repository->background.add(SyncCompleteEvent{7, 1s, QStringLiteral("joiner-1"), QStringLiteral("project-p")});
    // The event is already on its way: the listener's subscription goes with it, so nothing is delivered.
    listener.reset();
    // Without this the test would prove nothing, as the event would still be waiting in the queue
    // when the calls are checked.
    test::drainEventLoop();
    EXPECT_TRUE(completion->calls.isEmpty());
    EXPECT_FALSE(repository->background.hasListener());
}

} // namespace
} // namespace tovrin
