// The sync details screen: the four steps and their dots for each sync state, the failed step's text and
// retry, the time each phase was first seen, the way back and to the synced devices, and the keyboard.

#include "core/infrastructure/routing/route_names.h"
#include "core/infrastructure/routing/sync_details_route_data.h"
#include "core/infrastructure/routing/synced_devices_route_data.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/changelog_sync/presentation/state/sync_cubit.h"
#include "features/changelog_sync/presentation/widgets/sync_details_app_bar_widget.h"
#include "features/changelog_sync/presentation/widgets/sync_details_ids.h"
#include "features/changelog_sync/presentation/widgets/sync_details_screen.h"
#include "features/changelog_sync/presentation/widgets/sync_details_stepper_component.h"
#include "features/changelog_sync/presentation/widgets/sync_stepper_widget.h"
#include "features/changelog_sync/presentation/widgets/sync_timeline_parts.h"
#include "support/accessibility_tree.h"
#include "support/event_loop_helpers.h"
#include "support/fake_wall_clock.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Step = SyncStepStatus;

// A holder that publishes what the test pushes and records what the screen asks of it.
class ScriptedDetailsSyncCubit final : public SyncCubit {
public:
    // Only records the project id. No states follow from watching, so the screen sees just what a
    // test pushes.
    void watchChanges(const QString& projectId) override { watched.append(projectId); }
    QCoro::Task<void> startSync(Peer, QString) override { co_return; }
    QCoro::Task<void> handleUnsyncedChangesTap(QList<Peer>, QString) override { co_return; }
    // Counts the request and leaves the state alone, so the failed card and its button stay in
    // place and can be pressed again in the same test.
    QCoro::Task<void> retryLastSync() override {
        ++retries;
        co_return;
    }
    std::optional<DateTime> lastSyncedAt() const override { return std::nullopt; }
    // Counts the call and then really closes the base, so a test can tell both whether close was
    // asked for and whether the cubit ended up closed.
    QCoro::Task<void> close() override {
        ++closes;
        CubitBase::close();
        co_return;
    }

    // Goes through the cubit's own emit, so the screen receives a pushed state as it would any
    // published one.
    void push(SyncState state) { safeEmit(std::move(state)); }

    QStringList watched;
    int retries = 0;
    int closes = 0;
};

SyncState detailsRun(SyncPhase phase, qint64 applied = 0, qint64 total = 0) {
    SyncProgress progress;
    progress.phase = phase;
    progress.applied = applied;
    progress.total = total;
    return SyncInProgress{progress};
}

// Four of ten applied, so the failed step is expected to report six. The phase is failed, which
// names no step; the step comes from the phases the screen saw earlier.
SyncState detailsFailedAfterTransfer() {
    SyncProgress progress;
    progress.phase = SyncPhase::failed;
    progress.applied = 4;
    progress.total = 10;
    return SyncFailed{u"Connection reset"_s, progress};
}

// Gives each test one scripted cubit and one fake clock, shared with the screens it builds. Time
// moves only when a test advances the clock, so the expected step times are exact sums from the
// start set in the constructor.
class SyncDetailsScreenTest : public ::testing::Test {
protected:
    SyncDetailsScreenTest() {
        // Without animations a pushed or popped page settles once the event loop is drained, which
        // the router test relies on.
        AppPageTransitions::setAnimationsEnabled(false);
        // The odd 250 ms keep the milliseconds of the shown times from being zero, so a format
        // that dropped them would fail.
        clock->set(DateTime::local(2026, 6, 1, 9, 30, 1, 250));
    }

    // The screen starts from the state the cubit holds at this moment, so a test that pushes first
    // opens the screen in the middle of a run. The caller owns the screen; the cubit and clock
    // stay shared with the fixture.
    std::unique_ptr<SyncDetailsScreen> makeScreen() {
        SyncDetailsScreen::Dependencies dependencies{.projectName = u"Mill line"_s, .projectId = u"p1"_s};
        dependencies.syncCubit = cubit;
        dependencies.wallClock = clock;
        auto screen = std::make_unique<SyncDetailsScreen>(std::move(dependencies));
        screen->resize(420, 760);
        return screen;
    }

    // Rows are built anew when the steps change, so fetch them again after a push that changes the
    // steps; pointers kept from before may be stale.
    static QList<SyncStepRowWidget*> rowsOf(const SyncDetailsScreen& screen) {
        return screen.stepper()->stepper()->rows();
    }

    static QList<Step> dotsOf(const SyncDetailsScreen& screen) {
        QList<Step> dots;
        for (SyncStepRowWidget* row : rowsOf(screen)) {
            dots.append(row->indicator()->dot()->status());
        }
        return dots;
    }

    // A card without a time has no label at all. It becomes an empty string here, so the list
    // keeps one entry for each row and positions match the steps.
    static QStringList timesOf(const SyncDetailsScreen& screen) {
        QStringList times;
        for (SyncStepRowWidget* row : rowsOf(screen)) {
            times.append(row->card()->timeLabel() != nullptr ? row->card()->timeLabel()->text() : QString());
        }
        return times;
    }

    // This and the clock are member initialisers, so both exist before the constructor body runs
    // and sets the clock.
    std::shared_ptr<ScriptedDetailsSyncCubit> cubit = std::make_shared<ScriptedDetailsSyncCubit>();
    std::shared_ptr<test::FakeWallClock> clock = std::make_shared<test::FakeWallClock>();
};

TEST_F(SyncDetailsScreenTest, EachStateLightsItsStepsWithTheMatchingDots) {
    SyncIdle waiting;
    waiting.newCount = 3;
    waiting.hasMutualPairing = true;
    SyncIdle upToDate;
    upToDate.hasMutualPairing = true;
    SyncIdle unpaired;
    SyncRetrying retrying;
    retrying.phase = SyncPhase::negotiating;
    retrying.error = u"Timed out"_s;
    SyncFailure offline;
    offline.reason = SyncFailureReason::peerOffline;
    // An empty message makes the card fall back to the text for the reason, here the key for an
    // offline peer.
    offline.message = QString();
    offline.phase = SyncPhase::negotiating;
    struct Case {
        const char* name;
        SyncState state;
        QList<Step> dots;
        // The step that shows a failure's text and a retry, from 1; 0 for none.
        int failedStep = 0;
        // Compared only on the row that failedStep names; the other cases leave it empty.
        QString failureText;
    };
    const std::vector<Case> cases{
        {"changes waiting", waiting, {}},
        {"up to date", upToDate, {Step::completed, Step::completed, Step::completed, Step::completed}},
        {"not paired", unpaired, {Step::pending, Step::pending, Step::pending, Step::pending}},
        {"a peer syncs here", SyncReceiving{u"peer-b"_s}, {Step::active, Step::pending, Step::pending, Step::pending}},
        {"moving files",
         detailsRun(SyncPhase::fileTransferring, 1, 3),
         {Step::completed, Step::completed, Step::active, Step::pending}},
        {"retrying while negotiating", retrying, {Step::completed, Step::active, Step::pending, Step::pending}},
        {"peer offline while negotiating",
         offline,
         {Step::completed, Step::error, Step::pending, Step::pending},
         2,
         u"syncFailurePeerOffline"_s},
        {"completed",
         SyncCompleted{12, 3s, false},
         {Step::completed, Step::completed, Step::completed, Step::completed}},
    };
    // One screen lives through all the cases, so each also checks the change from the state before
    // it, including error text and retry going away again.
    auto screen = makeScreen();
    // The holder's first state goes out even when it equals the initial one; the steps stay as built.
    const int builds = screen->stepper()->stepper()->builds();
    cubit->push(defaultSyncIdleState());
    EXPECT_EQ(screen->stepper()->stepper()->builds(), builds);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cubit->push(c.state);
        test::flushDeletes();
        EXPECT_EQ(dotsOf(*screen), c.dots);
        const QList<SyncStepRowWidget*> rows = rowsOf(*screen);
        for (int i = 0; i < rows.size(); ++i) {
            SyncStepCardWidget* card = rows.at(i)->card();
            // The field counts from 1 and the loop from 0: the offline case has 2 and matches i =
            // 1. With 0 no row matches, so every card must be free of error text and retry.
            const bool failed = i + 1 == c.failedStep;
            EXPECT_EQ(card->errorLabel() != nullptr, failed) << "step " << i + 1;
            EXPECT_EQ(card->retryButton() != nullptr, failed) << "step " << i + 1;
            // The expectation above does not stop the test, so the label is checked again before
            // it is read.
            if (failed && card->errorLabel() != nullptr) {
                EXPECT_EQ(card->errorLabel()->text(), c.failureText);
            }
            TimelineDot* dot = rows.at(i)->indicator()->dot();
            // The dot's reported status and its class must agree. qobject_cast gives null for a
            // dot of another class, so a completed status drawn by a pending dot fails here.
            switch (dot->status()) {
            case Step::completed:
                EXPECT_NE(qobject_cast<CompletedDot*>(dot), nullptr);
                break;
            case Step::active:
                EXPECT_NE(qobject_cast<ActiveDot*>(dot), nullptr);
                break;
            case Step::error:
                EXPECT_NE(qobject_cast<ErrorDot*>(dot), nullptr);
                break;
            case Step::pending:
                EXPECT_NE(qobject_cast<PendingDot*>(dot), nullptr);
                break;
            }
        }
    }
    // Up to date after the completed run: the syncing step keeps the time the run completed; the last
    // step has none. Opened on an up-to-date project, the screen has seen nothing and shows no times.
    cubit->push(upToDate);
    test::flushDeletes();
    EXPECT_EQ(timesOf(*screen), (QStringList{QString(), QString(), u"09:30:01.250"_s, QString()}));
    auto fresh = makeScreen();
    EXPECT_EQ(dotsOf(*fresh), (QList<Step>{Step::completed, Step::completed, Step::completed, Step::completed}));
    EXPECT_EQ(timesOf(*fresh), (QStringList{QString(), QString(), QString(), QString()}));
    // The heading stays over an empty timeline.
    cubit->push(waiting);
    test::flushDeletes();
    EXPECT_TRUE(rowsOf(*screen).isEmpty());
    EXPECT_EQ(screen->heading()->text(), u"syncDetailsTitle"_s);
}

TEST_F(SyncDetailsScreenTest, AFailedRunShowsWhatWasNotSyncedAndItsRetryAsksTheHolder) {
    auto screen = makeScreen();
    cubit->push(detailsRun(SyncPhase::connecting));
    // From 01.250 the run reaches negotiating at 02.750, transferring at 04.750 and the failure at
    // 07.750.
    clock->advance(1500ms);
    cubit->push(detailsRun(SyncPhase::negotiating));
    clock->advance(2s);
    cubit->push(detailsRun(SyncPhase::transferring, 4, 10));
    clock->advance(3s);
    cubit->push(detailsFailedAfterTransfer());
    test::flushDeletes();

    EXPECT_EQ(dotsOf(*screen), (QList<Step>{Step::completed, Step::completed, Step::error, Step::pending}));
    const QList<SyncStepRowWidget*> rows = rowsOf(*screen);
    // Stops the test on a wrong count, since the fixed positions used below would be out of range.
    ASSERT_EQ(rows.size(), 4);
    SyncStepCardWidget* failed = rows.at(2)->card();
    EXPECT_EQ(failed->objectName(), u"syncStepCard.syncingData"_s);
    ASSERT_NE(failed->errorLabel(), nullptr);
    // Keys are expected instead of English wording because this test loads no translation file.
    EXPECT_EQ(failed->errorLabel()->text(), u"failedToSyncData(failed: 6, total: 10)"_s);
    EXPECT_TRUE(failed->errorLabel()->font().italic());
    EXPECT_EQ(failed->borderColor(), widgetColorTokens(failed).error);
    // Borders follow the step's status: light for the pending step, the text colour for a done
    // one, the error colour only for the failed one.
    EXPECT_EQ(rows.at(3)->card()->borderColor(), widgetColorTokens(failed).borderLight);
    EXPECT_EQ(rows.at(0)->card()->borderColor(), widgetColorTokens(failed).textPrimary);
    // The first two steps end when the next phase is first seen. The failed step never completed,
    // so the moment of failure, 07.750, is shown nowhere.
    EXPECT_EQ(timesOf(*screen), (QStringList{u"09:30:02.750"_s, u"09:30:04.750"_s, QString(), QString()}));

    // The lines: into and out of the failed step in the error colour and dashed; done steps joined solid.
    const AppColorTokens& tokens = widgetColorTokens(failed);
    // The first row has nothing above it and the last nothing below it, so these pointers are null
    // and must be checked before use in any loop over the rows.
    EXPECT_EQ(rows.at(0)->indicator()->lineAbove(), nullptr);
    EXPECT_EQ(rows.at(3)->indicator()->lineBelow(), nullptr);
    EXPECT_FALSE(rows.at(0)->indicator()->lineBelow()->isDashed());
    EXPECT_EQ(rows.at(0)->indicator()->lineBelow()->color(), tokens.controlInactive);
    // Two neighbouring rows each draw half of the line between them. This half and the upper half
    // of the third row must agree in colour and dashes, or the joint would show.
    EXPECT_TRUE(rows.at(1)->indicator()->lineBelow()->isDashed());
    EXPECT_EQ(rows.at(1)->indicator()->lineBelow()->color(), tokens.error);
    EXPECT_EQ(rows.at(2)->indicator()->lineAbove()->color(), tokens.error);
    EXPECT_TRUE(rows.at(2)->indicator()->lineAbove()->isDashed());
    EXPECT_EQ(rows.at(3)->indicator()->lineAbove()->color(), tokens.error);

    ASSERT_NE(failed->retryButton(), nullptr);
    EXPECT_EQ(failed->retryButton()->accessibleName(), u"retry"_s);
    for (SyncStepRowWidget* row : rows) {
        // Compares row pointers, so the retry must be on the third row and on no other.
        EXPECT_EQ(row->card()->retryButton() != nullptr, row == rows.at(2));
    }
    QTest::mouseClick(failed->retryButton(), Qt::LeftButton);
    // The press is handled through the event loop, so the count is read only after it has been
    // drained.
    test::drainEventLoop();
    EXPECT_EQ(cubit->retries, 1);
    QTest::keyClick(failed->retryButton(), Qt::Key_Space);
    QTest::keyClick(failed->retryButton(), Qt::Key_Return);
    test::drainEventLoop();
    // One click and two keys make three: Space and Return each ask once.
    EXPECT_EQ(cubit->retries, 3);
    // Pressed through assistive technology it retries as a click does.
    QAccessible::queryAccessibleInterface(failed->retryButton())
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    // The press is Qt's animated click, which lands after a short real-time delay.
    EXPECT_TRUE(test::runEventLoopUntil([&] { return cubit->retries == 4; }, 2s));
    EXPECT_EQ(cubit->retries, 4);

    // Published again, the same failure builds nothing anew.
    const int builds = screen->stepper()->stepper()->builds();
    // Going idle in between replaces the failed steps with four pending ones, so the failure after
    // it has to be built again.
    cubit->push(SyncIdle{});
    cubit->push(detailsFailedAfterTransfer());
    // Counted from the number before, as earlier pushes have built too: one build for idle and one
    // for the failure. The identical failure that follows adds none.
    EXPECT_EQ(screen->stepper()->stepper()->builds(), builds + 2);
    cubit->push(detailsFailedAfterTransfer());
    EXPECT_EQ(screen->stepper()->stepper()->builds(), builds + 2);
}

TEST_F(SyncDetailsScreenTest, StepTimesAreTheLocalTimesPhasesWereFirstSeenAndANewRunClearsThem) {
    auto screen = makeScreen();
    cubit->push(detailsRun(SyncPhase::connecting));
    clock->advance(1s);
    cubit->push(detailsRun(SyncPhase::negotiating));
    clock->advance(1s);
    // Later states of the same phase keep the first time.
    cubit->push(detailsRun(SyncPhase::transferring, 1, 10));
    clock->advance(1s);
    // Seen again at 04.250, but the second step must keep 03.250, when transferring was first
    // seen.
    cubit->push(detailsRun(SyncPhase::transferring, 5, 10));
    // Applying arrives at 04.250 and does not end the third step; only the completion 250 ms later
    // does, which gives 04.500.
    cubit->push(detailsRun(SyncPhase::applying, 10, 10));
    clock->advance(250ms);
    cubit->push(SyncCompleted{10, 3s, false});
    test::flushDeletes();
    EXPECT_EQ(timesOf(*screen), (QStringList{u"09:30:02.250"_s, u"09:30:03.250"_s, u"09:30:04.500"_s, QString()}));

    // A new run: earlier times go when it reports connecting.
    clock->advance(1min);
    cubit->push(detailsRun(SyncPhase::connecting));
    test::flushDeletes();
    // The active step has no time yet, and the times of the completed run are gone, so all four
    // are empty.
    EXPECT_EQ(timesOf(*screen), (QStringList{QString(), QString(), QString(), QString()}));
    EXPECT_EQ(dotsOf(*screen), (QList<Step>{Step::active, Step::pending, Step::pending, Step::pending}));

    // A time is written in local time whatever zone it was taken in.
    const DateTime utc = DateTime::utc(2026, 12, 17, 23, 59, 58, 7);
    // The expected text is worked out with Qt's own conversion, because the local zone differs
    // between machines and a fixed string would hold in only one of them.
    const QString expected =
        QDateTime::fromMSecsSinceEpoch(utc.millisecondsSinceEpoch()).toLocalTime().toString(u"HH:mm:ss.zzz"_s);
    EXPECT_EQ(SyncStepCardWidget::formatStepTime(utc), expected);
    // Single digits are padded to two places and the milliseconds to three, so 60 ms reads .060.
    EXPECT_EQ(SyncStepCardWidget::formatStepTime(DateTime::local(2026, 1, 2, 3, 4, 5, 60)), u"03:04:05.060"_s);
}

TEST_F(SyncDetailsScreenTest, ARunUnderWayWhenTheScreenOpensShowsNoTimesForWhatItHadPassed) {
    // Pushed before the screen exists, so the screen first sees transferring when it opens, at
    // 01.250.
    cubit->push(detailsRun(SyncPhase::transferring, 2, 8));
    auto screen = makeScreen();
    clock->advance(2s);
    cubit->push(SyncCompleted{8, 5s, false});
    test::flushDeletes();
    EXPECT_EQ(dotsOf(*screen), (QList<Step>{Step::completed, Step::completed, Step::completed, Step::completed}));
    // Negotiating was never seen, so the first step is done but has no time. The second shows the
    // moment the screen opened, and the third the completion two seconds later.
    EXPECT_EQ(timesOf(*screen), (QStringList{QString(), u"09:30:01.250"_s, u"09:30:03.250"_s, QString()}));
}

TEST_F(SyncDetailsScreenTest, TheDashedLineDrawsDashesOfFiveEveryNineAndCutsTheLast) {
    using Dashes = QList<QPair<qreal, qreal>>;
    // Dashes start at 0, 9 and 18. With a length of 23 the third just fits, ending at 18 + 5; a
    // length of 20 cuts it to two, and 12 cuts the second to three.
    EXPECT_EQ(DashedLinePainter::dashes(23), (Dashes{{0, 5}, {9, 14}, {18, 23}}));
    EXPECT_EQ(DashedLinePainter::dashes(20), (Dashes{{0, 5}, {9, 14}, {18, 20}}));
    EXPECT_EQ(DashedLinePainter::dashes(12), (Dashes{{0, 5}, {9, 12}}));
    EXPECT_TRUE(DashedLinePainter::dashes(0).isEmpty());
    // Only a change of colour calls for a repaint; two painters of equal colour count as the same.
    EXPECT_FALSE(DashedLinePainter(Qt::red).shouldRepaint(DashedLinePainter(Qt::red)));
    EXPECT_TRUE(DashedLinePainter(Qt::red).shouldRepaint(DashedLinePainter(Qt::gray)));

    TimelineLine line(Qt::gray, true, std::nullopt);
    // As high as the length of 20 checked above, so the pixels must follow the same dashes, the
    // short last one included.
    line.resize(TimelineLine::kStrokeWidth, 20);
    QImage image(line.size(), QImage::Format_ARGB32);
    // Starting fully transparent lets the alpha alone tell whether the line painted a pixel.
    image.fill(Qt::transparent);
    // Empty render flags leave out the window background, which the default flags would draw; it
    // would fill the gaps and make every pixel count as a dash.
    line.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    for (int y = 0; y < 20; ++y) {
        // Each dash covers its start but not its end: rows 0 to 4, 9 to 13, and 18 to 19 where the
        // widget ends.
        const bool inDash = y < 5 || (y >= 9 && y < 14) || y >= 18;
        EXPECT_EQ(image.pixelColor(0, y).alpha() > 0, inDash) << "y " << y;
    }
}

TEST_F(SyncDetailsScreenTest, CloseGoesBackAndTheUsersButtonOpensTheProjectsSyncedDevices) {
    AppRouter router(AppRouter::Dependencies{});
    // Builds the screen from the typed data carried with the route. Without data of that type it
    // returns null and no details page is made.
    router.setPageBuilder(QLatin1String(RouteNames::syncDetails), [this](const RouteMatch& match) -> QWidget* {
        const SyncDetailsRouteData* route = match.extraAs<SyncDetailsRouteData>();
        if (route == nullptr) {
            return nullptr;
        }
        SyncDetailsScreen::Dependencies dependencies{.projectName = route->projectName, .projectId = route->projectId};
        // The cubit comes from the route and is shared, not created for the page, which is why
        // closing the page must not close it.
        dependencies.syncCubit = route->syncCubit;
        dependencies.wallClock = clock;
        return new SyncDetailsScreen(std::move(dependencies));
    });
    // A plain widget with a name is enough here, as the test checks only that this route was
    // opened and with what data.
    router.setPageBuilder(QLatin1String(RouteNames::syncedDevices), [](const RouteMatch&) -> QWidget* {
        auto* page = new QWidget();
        page->setObjectName(u"syncedDevicesPage"_s);
        return page;
    });
    router.navigator()->resize(420, 760);
    // Back keys act only on a navigator that is shown.
    router.navigator()->show();
    // Puts the first page on the stack, so a single push below makes the depth 2.
    router.start();
    const SyncDetailsRouteData route{u"Mill line"_s, cubit, u"p1"_s};
    // Opens a new details page and returns it. The cast gives null when another page is on top, so
    // each caller asserts before using it. The page from an earlier call was popped, so its
    // pointer must not be used again.
    const auto openDetails = [&]() -> SyncDetailsScreen* {
        router.push(route.path(), std::any(route));
        test::drainEventLoop();
        return qobject_cast<SyncDetailsScreen*>(router.navigator()->topPage());
    };

    SyncDetailsScreen* screen = openDetails();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(router.depth(), 2);
    QTest::mouseClick(screen->appBar()->closeButton(), Qt::LeftButton);
    test::drainEventLoop();
    EXPECT_EQ(router.depth(), 1);

    // Escape goes back as well.
    screen = openDetails();
    ASSERT_NE(screen, nullptr);
    // The key goes to a button inside the page and still leads back, so the page need not hold the
    // focus itself.
    QTest::keyClick(screen->appBar()->closeButton(), Qt::Key_Escape);
    test::drainEventLoop();
    EXPECT_EQ(router.depth(), 1);

    screen = openDetails();
    ASSERT_NE(screen, nullptr);
    QTest::mouseClick(screen->appBar()->manageDevicesButton(), Qt::LeftButton);
    test::drainEventLoop();
    // The devices page lies on top of the details, on top of the first page: going there pushes
    // and does not replace.
    ASSERT_EQ(router.depth(), 3);
    EXPECT_EQ(router.navigator()->topPage()->objectName(), u"syncedDevicesPage"_s);
    const RouteMatch* devices = router.navigator()->topMatch();
    ASSERT_NE(devices, nullptr);
    // The button has to hand over typed data of its own for the new route; null here would mean
    // that the page could not tell which project to show.
    const SyncedDevicesRouteData* data = devices->extraAs<SyncedDevicesRouteData>();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->projectId, u"p1"_s);
    EXPECT_EQ(data->projectName, u"Mill line"_s);
    // The first pop leaves the devices and the second the details. Draining and flushing
    // afterwards let the details page be destroyed, so the checks below cover its destruction too.
    router.pop();
    router.pop();
    test::drainEventLoop();
    test::flushDeletes();

    // The holder is the project screen's: leaving the details closes nothing.
    EXPECT_FALSE(cubit->isClosed());
    EXPECT_EQ(cubit->closes, 0);
}

TEST_F(SyncDetailsScreenTest, WithoutAHolderTheScreenStaysInert) {
    // Neither a cubit nor a clock is set, so the screen must manage with both missing.
    SyncDetailsScreen::Dependencies dependencies{.projectName = u"Mill line"_s, .projectId = u"p1"_s};
    SyncDetailsScreen screen(std::move(dependencies));
    // With no state to read, the steps look like those of an unpaired project: four pending ones,
    // not an empty timeline.
    EXPECT_EQ(dotsOf(screen), (QList<Step>{Step::pending, Step::pending, Step::pending, Step::pending}));
    QSignalSpy back(&screen, &SyncDetailsScreen::backRequested);
    // Outside a router the close button still has to report the wish to go back, once per click.
    QTest::mouseClick(screen.appBar()->closeButton(), Qt::LeftButton);
    EXPECT_EQ(back.count(), 1);
}

TEST_F(SyncDetailsScreenTest, EveryControlIsNamedAndTabReachesThemInOrder) {
    // Loads the English texts so that names are checked as a user hears them. It is asserted
    // because every comparison below would otherwise fail on raw keys.
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    auto screen = makeScreen();
    cubit->push(detailsRun(SyncPhase::connecting));
    clock->advance(1s);
    // Negotiating is skipped, so the first step has no time and the second ends at 02.250, the
    // time read out in its card's name below.
    cubit->push(detailsRun(SyncPhase::transferring, 4, 10));
    cubit->push(detailsFailedAfterTransfer());
    test::flushDeletes();
    screen->show();
    screen->activateWindow();
    // Tab moves the focus only within an active window, so the test stops if the window never
    // becomes active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));

    const QList<test::AccessibleNode> nodes = test::accessibleTree(screen.get());
    // Compared with an empty list instead of testing for emptiness, so a failure prints the names
    // of the offending controls.
    EXPECT_EQ(test::unnamedControls(nodes), QStringList());
    SyncStepCardWidget* failed = rowsOf(*screen).at(2)->card();
    EXPECT_EQ(screen->appBar()->closeButton()->accessibleName(), u"Close"_s);
    EXPECT_EQ(screen->appBar()->manageDevicesButton()->accessibleName(), u"Manage synced devices"_s);
    EXPECT_EQ(failed->retryButton()->accessibleName(), u"Retry"_s);
    // The button's name alone does not say what would be retried; the description adds the amount,
    // 10 minus 4.
    EXPECT_EQ(failed->retryButton()->accessibleDescription(), u"6 of 10 changes were not synced."_s);
    // The name carries the position, title and status as words, since a screen reader cannot tell
    // them from the dot's colour. A done step adds its time, as the next check shows.
    EXPECT_EQ(failed->accessibleName(), u"Step 3 of 4: Syncing data, failed"_s);
    EXPECT_EQ(rowsOf(*screen).at(1)->card()->accessibleName(), u"Step 2 of 4: Connecting, done, 09:30:02.250"_s);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(screen->appBar()->manageDevicesButton())->role(),
              QAccessible::Button);

    // The order on screen: the two app bar buttons first, then the retry further down.
    const QList<QWidget*> expected{screen->appBar()->closeButton(), screen->appBar()->manageDevicesButton(),
                                   failed->retryButton()};
    screen->appBar()->closeButton()->setFocus(Qt::TabFocusReason);
    // Starts with the widget that has the focus now, so two Tab presses give the three entries
    // expected.
    QList<QWidget*> reached{QApplication::focusWidget()};
    for (int step = 0; step < 2; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.append(QApplication::focusWidget());
    }
    EXPECT_EQ(reached, expected);
    // Tab goes round: nothing else on the screen takes the focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), screen->appBar()->closeButton());
    // Space on the users button opens the synced devices; outside a router there is nowhere to go, and
    // nothing breaks.
    QTest::keyClick(screen->appBar()->manageDevicesButton(), Qt::Key_Space);
    // Lets whatever the press set off run while the screen still exists, so trouble from the
    // missing router would show in this test.
    test::drainEventLoop();
}

TEST_F(SyncDetailsScreenTest, Grabs) {
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    auto screen = makeScreen();
    // Shown before the first push, so the pictures are of a visible window that has changed state,
    // not of one built in its final state.
    screen->show();
    cubit->push(detailsRun(SyncPhase::connecting));
    clock->advance(1200ms);
    cubit->push(detailsRun(SyncPhase::negotiating));
    clock->advance(800ms);
    cubit->push(detailsRun(SyncPhase::transferring, 4, 10));
    test::flushDeletes();
    // Handles pending layout and paint work first, so the picture shows the rows just built.
    QApplication::processEvents();
    test::saveGrab(screen.get(), u"details-midrun"_s);

    clock->advance(2s);
    cubit->push(detailsFailedAfterTransfer());
    test::flushDeletes();
    QApplication::processEvents();
    test::saveGrab(screen.get(), u"details-failed"_s);

    // Connecting starts a new run and clears the failed run's times, so the last picture holds
    // only times of the run that completed.
    cubit->push(detailsRun(SyncPhase::connecting));
    clock->advance(1s);
    cubit->push(detailsRun(SyncPhase::negotiating));
    clock->advance(1s);
    cubit->push(detailsRun(SyncPhase::transferring, 10, 10));
    clock->advance(1s);
    // Starting from 05.250, the three timed steps end at 06.250, 07.250 and 08.250; the fourth
    // shows none.
    cubit->push(SyncCompleted{10, 3s, false});
    test::flushDeletes();
    QApplication::processEvents();
    test::saveGrab(screen.get(), u"details-completed"_s);
    // Confirms that the last picture was taken of a completed timeline.
    EXPECT_EQ(dotsOf(*screen), (QList<Step>{Step::completed, Step::completed, Step::completed, Step::completed}));
}

} // namespace
} // namespace tovrin
