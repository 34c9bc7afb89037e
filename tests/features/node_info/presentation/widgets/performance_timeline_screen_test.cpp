/*
 * Drives the performance timeline screen through clicks, keys, scrolling and accessibility
 * actions, then checks what the widgets, the cubit, the repository and the toasts hold afterwards.
 * A fixture joins the screen to a test repository, a fake scheduler and a toast controller, so a
 * test lays out values, opens the screen, acts, settles and reads the result. Settling runs only
 * work that is already due; delayed work, such as scroll retries and the scroll animation, moves
 * on when a test advances the scheduler. The exit test instead builds its page through a router,
 * because the value the page closes with is only seen there.
 */
#include "core/infrastructure/routing/performance_timeline_route_data.h"
#include "core/infrastructure/routing/route_names.h"
#include "core/presentation/routing/app_navigator.h"
#include "core/presentation/routing/app_page_transitions.h"
#include "core/presentation/routing/app_router.h"
#include "core/presentation/toast/animated_toast.h"
#include "core/presentation/toast/app_toast.h"
#include "core/presentation/toast/app_toast_controller.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/buttons/svg_icon_button.h"
#include "core/presentation/widgets/controls/circular_progress_indicator.h"
#include "core/util/translations.h"
#include "features/node_info/performance_timeline_test_support.h"
#include "features/node_info/presentation/state/performance_timeline_cubit.h"
#include "features/node_info/presentation/widgets/assistive_actions.h"
#include "features/node_info/presentation/widgets/performance_calendar_widget.h"
#include "features/node_info/presentation/widgets/performance_date_pill_widget.h"
#include "features/node_info/presentation/widgets/performance_timeline_app_bar_widget.h"
#include "features/node_info/presentation/widgets/performance_timeline_entry_widget.h"
#include "features/node_info/presentation/widgets/performance_timeline_ids.h"
#include "features/node_info/presentation/widgets/performance_timeline_list_widget.h"
#include "features/node_info/presentation/widgets/performance_timeline_screen.h"
#include "features/node_info/presentation/widgets/performance_timeline_sub_header_widget.h"
#include "support/accessibility_tree.h"
#include "support/event_loop_helpers.h"
#include "support/fake_scheduler.h"
#include "support/qstring_printers.h"
#include "support/ui_grabs.h"

#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// The timeline screen over values the test lays out, in New York time, with today 5 March 2026 and
// timers and toasts in virtual time.
class PerformanceTimelineScreenTest : public ::testing::Test {
protected:
    PerformanceTimelineScreenTest() {
        // The toast controller is set globally, not passed to the screen, so it must be in place
        // before a screen is opened and taken away again when the test ends.
        AppToast::setController(toasts);
        // With page transitions off, a pushed or popped page is in its final state once the test
        // settles, with no animation to wait for.
        AppPageTransitions::setAnimationsEnabled(false);
    }
    ~PerformanceTimelineScreenTest() override {
        // The order matters: the screen goes first, then its pending deletions and loads run while
        // the toast controller is still set, and only then is the controller cleared.
        screen.reset();
        settle();
        AppToast::setController(nullptr);
    }

    // Each call makes a new cubit over the same repository and scheduler, so a test can open
    // several screens in turn and still steer them all through the fixture's members.
    PerformanceTimelineBodyComponent::Dependencies dependencies(bool isCut = false) {
        PerformanceTimelineBodyComponent::Dependencies made{.parameterId = test::timelineParameterId(),
                                                            .parameterName = QStringLiteral("Discharge pressure"),
                                                            .isCut = isCut};
        made.cubit = test::timelineCubit(repository);
        made.scheduler = scheduler;
        made.wallClock = scheduler->wallClock();
        // The late evening test expects 23:30:00 on its local time line under this setting;
        // changing it would change the expected texts.
        made.timeFormat = TimeFormatContext{true};
        return made;
    }

    // Replaces any screen opened earlier, so pointers taken from the previous one dangle after
    // this call. The returned body belongs to the screen held by the fixture; callers must not
    // delete it.
    PerformanceTimelineBodyComponent* open(QList<PerformanceValue> values, bool isCut = false) {
        // The values go in before the screen is built, so that its first load finds them.
        repository->values = std::move(values);
        screen = std::make_unique<PerformanceTimelineScreen>(dependencies(isCut));
        // This height keeps twenty entries taller than the list, which the scrolling tests depend
        // on; the one test that wants everything to fit sets its own size instead.
        screen->resize(420, 720);
        screen->show();
        settle();
        return screen->body();
    }

    // Lets loads and deletions finish, the replaced widgets go and the timers due now fire.
    void settle() {
        // One round is not enough, because finished work can queue more: a load rebuilds the list,
        // which leaves old widgets to delete, which may post further events. Three rounds let such
        // chains run out without advancing virtual time.
        for (int i = 0; i < 3; ++i) {
            scheduler->flush();
            test::drainEventLoop();
            test::flushDeletes();
        }
        QCoreApplication::sendPostedEvents();
    }

    PerformanceTimelineListWidget* list() const { return screen->body()->list(); }
    // Reads the ids from the entry widgets rather than from the cubit, so a check on them covers
    // what was really built, in the order shown.
    QStringList shownIds() const {
        QStringList ids;
        for (PerformanceTimelineEntryWidget* entry : list()->entries()) {
            ids << entry->value().id();
        }
        return ids;
    }
    // The spinner may not exist at all, so a null pointer counts as not shown. Visibility is asked
    // relative to the screen, so the answer does not depend on whether the screen's own window is
    // showing.
    bool spinnerShown() const {
        return list()->moreSpinner() != nullptr && list()->moreSpinner()->isVisibleTo(screen.get());
    }
    bool calendarShown() const {
        return screen->body()->calendar() != nullptr && screen->body()->calendar()->isVisibleTo(screen.get());
    }
    // Clicks the control that toggles the calendar, so calling this while the calendar is open
    // closes it. Tests use that on purpose.
    void openCalendar() {
        QTest::mouseClick(screen->body()->subHeader()->chooseDateButton(), Qt::LeftButton);
        settle();
    }
    const PerformanceTimelineLoaded& loaded() const {
        return *screen->body()->cubit()->state().as<PerformanceTimelineLoaded>();
    }

    // Taps the value's delete button and confirms.
    void deleteThroughTheDialog(const QString& valueId) {
        auto* button = screen->findChild<SvgIconButton*>(PerformanceTimelineIds::deleteButton(valueId));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
        // The confirmation is looked up from the window, not from the screen, so it is found even
        // when the dialog is not a child of the screen.
        auto* confirm = screen->window()->findChild<InkButton*>(QLatin1String(PerformanceTimelineIds::kDeleteConfirm));
        ASSERT_NE(confirm, nullptr);
        QTest::mouseClick(confirm, Qt::LeftButton);
        settle();
    }

    // Members are initialised in order of declaration, so the zone stands first: noon, the last
    // member, is read as a local time and needs it. For the same reason the scheduler comes before
    // the toast controller that is built from it.
    test::TimelineZone zone;
    std::shared_ptr<test::FakeScheduler> scheduler = std::make_shared<test::FakeScheduler>();
    std::shared_ptr<AppToastController> toasts =
        std::make_shared<AppToastController>(scheduler, scheduler->wallClock());
    std::shared_ptr<test::TimelineValuesRepository> repository = std::make_shared<test::TimelineValuesRepository>();
    std::unique_ptr<PerformanceTimelineScreen> screen;
    DateTime noon = DateTime::local(2026, 3, 4, 12, 0, 7);
};

TEST_F(PerformanceTimelineScreenTest, TheScreenNamesTheParameterAndOffersTheCalendar) {
    PerformanceTimelineBodyComponent* body = open(test::hourlyTimelineValues(3, noon));
    EXPECT_EQ(screen->objectName(), QStringLiteral("performanceTimelineScreen"));
    EXPECT_EQ(body->appBar()->titleLabel()->text(), QStringLiteral("Discharge pressure"));
    // Expected texts such as close and chooseDate are translation keys. The translations echo
    // their keys here, so these checks don't depend on the wording of a language file.
    EXPECT_EQ(body->appBar()->closeButton()->accessibleName(), QStringLiteral("close"));
    EXPECT_EQ(body->appBar()->closeButton()->assetPath(), QStringLiteral("assets/icons/x.svg"));
    EXPECT_EQ(body->subHeader()->nameLabel()->text(), QStringLiteral("Discharge pressure"));
    EXPECT_EQ(body->subHeader()->chooseDateButton()->text(), QStringLiteral("chooseDate"));
    EXPECT_EQ(body->subHeader()->chooseDateButton()->accessibleName(), QStringLiteral("chooseDate"));
    // Opening the screen costs exactly one load.
    EXPECT_EQ(repository->loads, 1);
}

// One outcome of the load: the number of values laid out, the failure to answer with if there is
// one, and the id of the one part that should then be visible.
struct BodyCase {
    const char* label;
    int values;
    std::optional<Failure> failure;
    const char* shown;
};

TEST_F(PerformanceTimelineScreenTest, TheBodyShowsTheLoadsOutcome) {
    const std::vector<BodyCase> cases = {
        {"no values", 0, std::nullopt, PerformanceTimelineIds::kEmpty},
        {"a failed load", 3, Failure(QStringLiteral("Unexpected error occurred")), PerformanceTimelineIds::kError},
        {"values", 3, std::nullopt, PerformanceTimelineIds::kList},
    };
    for (const BodyCase& given : cases) {
        SCOPED_TRACE(given.label);
        // Assigned on every pass, so the failure of the second case is cleared again by the empty
        // optional of the third.
        repository->loadFailure = given.failure;
        open(test::hourlyTimelineValues(given.values, noon));
        for (const char* part :
             {PerformanceTimelineIds::kEmpty, PerformanceTimelineIds::kError, PerformanceTimelineIds::kList}) {
            QWidget* widget = screen->findChild<QWidget*>(QLatin1String(part));
            // All three parts must exist whatever the outcome; the body switches their visibility
            // and does not create them on demand.
            ASSERT_NE(widget, nullptr) << part;
            // The ids are C strings, so they are compared by content; comparing the pointers would
            // not be reliable.
            EXPECT_EQ(widget->isVisibleTo(screen.get()), qstrcmp(part, given.shown) == 0) << part;
        }
        EXPECT_FALSE(screen->body()->loadingIndicator()->isVisibleTo(screen.get()));
        if (given.failure) {
            EXPECT_EQ(screen->body()->errorLabel()->text(), QStringLiteral("Unexpected error occurred"));
        }
        // The sub-header is there in every state.
        EXPECT_TRUE(screen->body()->subHeader()->isVisibleTo(screen.get()));
    }
    // The last case shows the list, yet the label of the hidden empty part can still be read,
    // since that part exists in every state.
    EXPECT_EQ(screen->body()->emptyLabel()->text(), QStringLiteral("noHistoryYet"));
}

struct SpinnerCase {
    const char* label;
    int values;
    bool spinner;
};

TEST_F(PerformanceTimelineScreenTest, TheSpinnerClosesTheListUntilTheReaderNearsTheEnd) {
    // The two cases sit on either side of the page size of twenty: at 20 nothing is left to fetch
    // and no spinner shows, at 21 one value is held back and the spinner stands for it.
    const std::vector<SpinnerCase> cases = {{"twenty values", 20, false}, {"twenty-one values", 21, true}};
    for (const SpinnerCase& given : cases) {
        SCOPED_TRACE(given.label);
        open(test::hourlyTimelineValues(given.values, noon));
        EXPECT_EQ(shownIds().size(), 20);
        EXPECT_EQ(spinnerShown(), given.spinner);
        QScrollBar* bar = list()->verticalScrollBar();
        // Guards the positions used below. With a paging distance of 200 the range must exceed
        // 250, so that stopping 240 px from the end is still a real position above 0 and not one
        // clamped to the top.
        ASSERT_GT(bar->maximum(), PerformanceTimelineBodyComponent::kPagingDistance + 50);

        // Still more than 200 px from the end: nothing more.
        bar->setValue(bar->maximum() - PerformanceTimelineBodyComponent::kPagingDistance - 40);
        settle();
        EXPECT_EQ(shownIds().size(), 20);
        EXPECT_EQ(spinnerShown(), given.spinner);

        // Now 180 px from the end, inside the paging distance, so the next page comes in: the 21st
        // value in the second case, nothing new in the first.
        bar->setValue(bar->maximum() - PerformanceTimelineBodyComponent::kPagingDistance + 20);
        settle();
        EXPECT_EQ(shownIds().size(), given.values);
        EXPECT_FALSE(spinnerShown());
    }
}

TEST_F(PerformanceTimelineScreenTest, AListThatFitsItsWindowShowsTheRestWithoutScrolling) {
    repository->values = test::hourlyTimelineValues(21, noon);
    screen = std::make_unique<PerformanceTimelineScreen>(dependencies());
    // Tall enough for all 21 entries, and set before the first show, which is why this test does
    // not use open(). With no scroll range the reader can never near the end by scrolling, so the
    // body has to fetch the rest by itself.
    screen->resize(420, 2600);
    screen->show();
    settle();
    EXPECT_EQ(list()->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(shownIds().size(), 21);
    EXPECT_FALSE(spinnerShown());
}

TEST_F(PerformanceTimelineScreenTest, TheScrollToAChosenDayIsRetriedWhileTheListIsAwayThenDropped) {
    PerformanceTimelineBodyComponent* body = open(test::dailyTimelineValues(40, noon));
    const auto retry = PerformanceTimelineBodyComponent::kScrollRetryDelay;

    // Away for good: one try after the next frame and ten more, 30 ms apart, then nothing.
    screen->hide();
    body->cubit()->selectDate(QDate(2026, 2, 7));
    // Runs what is due without moving the clock, which gives the first attempt and none of the
    // retries.
    scheduler->flush();
    EXPECT_EQ(body->scrollAttempts(), 1);
    // Nine retries at 30 ms make 270 ms, so the count goes from 1 to 10; the single step after it,
    // at 300 ms, brings the last one.
    scheduler->advance(retry * 9);
    EXPECT_EQ(body->scrollAttempts(), 10);
    scheduler->advance(retry);
    EXPECT_EQ(body->scrollAttempts(), 11);
    // A full second would hold more than thirty further retries, so an unchanged count proves that
    // they stopped.
    scheduler->advance(1s);
    EXPECT_EQ(body->scrollAttempts(), 11);
    EXPECT_FALSE(body->isScrolling());
    EXPECT_EQ(list()->verticalScrollBar()->value(), 0);

    // Back before the tries ran out: the next one scrolls.
    body->cubit()->selectDate(QDate(2026, 2, 2));
    scheduler->flush();
    scheduler->advance(retry * 3);
    EXPECT_EQ(body->scrollAttempts(), 4);
    screen->show();
    // Lets the events of the show through while virtual time stands still, so the list is back
    // before the fifth attempt comes due.
    test::drainEventLoop();
    scheduler->advance(retry);
    EXPECT_EQ(body->scrollAttempts(), 5);
    EXPECT_TRUE(body->isScrolling());
    scheduler->advance(PerformanceTimelineBodyComponent::kScrollDuration);
    EXPECT_GT(list()->verticalScrollBar()->value(), 0);
}

TEST_F(PerformanceTimelineScreenTest, AValueLateInTheLocalEveningGroupsUnderItsLocalDay) {
    // 23:30 on 3 March in New York is 04:30 on 4 March in UTC.
    const DateTime lateEvening = DateTime::local(2026, 3, 3, 23, 30, 0);
    // The two values are less than a day apart, and their UTC dates are both 4 March, so grouping
    // by UTC would put them under one pill. Grouping by local day gives two.
    open({test::timelineValue(1, noon, QStringLiteral("after the filter change")),
          test::timelineValue(2, lateEvening, QString())});

    const QDate evening(2026, 3, 3);
    QWidget* group = list()->groupOf(evening);
    ASSERT_NE(group, nullptr);
    auto* pill = group->findChild<PerformanceDatePillWidget*>();
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->text(), QStringLiteral("03 Mar 2026"));
    EXPECT_EQ(pill->objectName(), QStringLiteral("performanceDatePill_2026-03-03"));
    const QList<PerformanceTimelineEntryWidget*> entries = list()->entries();
    ASSERT_EQ(entries.size(), 2);
    // The entry sits directly inside the widget of its day, next to the pill, so removing a group
    // takes both away.
    EXPECT_EQ(entries[1]->parentWidget(), group);
    EXPECT_EQ(entries[1]->utcLine()->text(), QStringLiteral("timeline.utc 04:30:00 \u00B7 04 Mar 2026"));
    EXPECT_EQ(entries[1]->localLine()->text(), QStringLiteral("timeline.localTime 23:30:00 \u00B7 03 Mar 2026"));
    // An empty description shows nothing; a given one shows under the times.
    EXPECT_EQ(entries[1]->descriptionLabel(), nullptr);
    ASSERT_NE(entries[0]->descriptionLabel(), nullptr);
    EXPECT_EQ(entries[0]->descriptionLabel()->text(), QStringLiteral("after the filter change"));
    EXPECT_EQ(entries[0]->valueLabel()->text(), QStringLiteral("1 bar"));
    // Each value is the last of its day: no line down from its dot.
    EXPECT_TRUE(entries[0]->isLastOfDay());
    EXPECT_TRUE(entries[1]->isLastOfDay());
    EXPECT_EQ(list()->groupOf(QDate(2026, 3, 4))->findChild<PerformanceDatePillWidget*>()->text(),
              QStringLiteral("04 Mar 2026"));
}

TEST_F(PerformanceTimelineScreenTest, ADayBeyondTheWindowWidensItClosesTheCalendarAndScrollsThere) {
    PerformanceTimelineBodyComponent* body = open(test::dailyTimelineValues(40, noon));
    openCalendar();
    ASSERT_TRUE(calendarShown());
    PerformanceCalendarWidget* calendar = body->calendar();
    // No day chosen yet: today's month.
    EXPECT_EQ(calendar->month(), QDate(2026, 3, 1));
    EXPECT_EQ(calendar->titleLabel()->text(), QStringLiteral("March 2026"));
    QTest::mouseClick(calendar->previousButton(), Qt::LeftButton);
    EXPECT_EQ(calendar->month(), QDate(2026, 2, 1));

    // 4 March less 25 days: the 26th value, beyond the first page.
    const QDate chosen(2026, 2, 7);
    // Cells are looked up after the month has been turned, since the day must belong to the month
    // on show.
    PerformanceCalendarDayCell* cell = calendar->cellOf(chosen);
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->look().hasData);
    QTest::mouseClick(cell, Qt::LeftButton);
    settle();

    EXPECT_FALSE(calendarShown());
    // The window grows just far enough to reach the chosen day, to 26 values and not to the next
    // multiple of twenty. The other 14 of the 40 are still held back, so the spinner stays.
    EXPECT_EQ(shownIds().size(), 26);
    EXPECT_TRUE(spinnerShown());
    ASSERT_NE(list()->groupOf(chosen), nullptr);
    // The scroll finds its target through this anchor, so it must point at the group widget now in
    // the list and not at one replaced when the window grew.
    EXPECT_EQ(body->anchorFor(chosen)->group(), list()->groupOf(chosen));

    scheduler->flush();
    // The list is visible this time, so the first attempt succeeds and no retry follows.
    EXPECT_EQ(body->scrollAttempts(), 1);
    EXPECT_TRUE(body->isScrolling());
    scheduler->advance(PerformanceTimelineBodyComponent::kScrollDuration + 20ms);
    EXPECT_FALSE(body->isScrolling());
    // The day's group came into view (reaching the end on the way may have shown more values).
    EXPECT_GT(list()->verticalScrollBar()->value(), 0);
    // The group's top edge in viewport coordinates: from 0 up to the viewport's height means it is
    // in view, a negative value that it was scrolled past.
    const int groupTop = list()->groupOf(chosen)->mapTo(list()->viewport(), QPoint(0, 0)).y();
    EXPECT_GE(groupTop, 0);
    EXPECT_LT(groupTop, list()->viewport()->height());

    // Opening again starts on the chosen day's month, with the day marked.
    openCalendar();
    // The pointer taken at the first opening is used again: the calendar is hidden and shown, not
    // built anew for each opening.
    EXPECT_EQ(calendar->month(), QDate(2026, 2, 1));
    EXPECT_TRUE(calendar->cellOf(chosen)->look().isSelected);
    EXPECT_FALSE(calendar->cellOf(QDate(2026, 2, 6))->look().isSelected);
}

TEST_F(PerformanceTimelineScreenTest, ADayWithoutADotChangesNothingAndTheCalendarStays) {
    PerformanceTimelineBodyComponent* body = open(test::dailyTimelineValues(3, noon));
    openCalendar();
    PerformanceCalendarWidget* calendar = body->calendar();
    // A copy of the whole state, so the comparison below would notice a change in any part that
    // takes part in its equality, not only in the chosen day.
    const PerformanceTimelineState before = body->cubit()->state();

    PerformanceCalendarDayCell* empty = calendar->cellOf(QDate(2026, 3, 12));
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->look().hasData);
    QTest::mouseClick(empty, Qt::LeftButton);
    settle();
    // Gives a wrongly planned scroll time to show itself before the attempts are counted.
    scheduler->advance(1s);

    EXPECT_TRUE(calendarShown());
    EXPECT_EQ(body->cubit()->state(), before);
    EXPECT_EQ(body->scrollAttempts(), 0);
}

TEST_F(PerformanceTimelineScreenTest, TheCalendarMarksDaysWithValuesTodayAndStartsWeeksOnMonday) {
    PerformanceTimelineBodyComponent* body = open(test::dailyTimelineValues(3, noon));
    openCalendar();
    PerformanceCalendarWidget* calendar = body->calendar();
    const QList<PerformanceCalendarDayCell*> cells = calendar->visibleCells();
    ASSERT_FALSE(cells.isEmpty());
    // March 2026 begins on a Sunday: the grid opens on Monday 23 February, in the secondary colour.
    EXPECT_EQ(cells.front()->look().day, QDate(2026, 2, 23));
    EXPECT_FALSE(cells.front()->look().inMonth);
    // Whole weeks only: days of the neighbouring months fill the first and last rows.
    EXPECT_EQ(cells.size() % 7, 0);
    EXPECT_EQ(screen->findChild<QLabel*>(QStringLiteral("performanceCalendarWeekday_1"))->text(),
              QStringLiteral("Mon"));
    EXPECT_EQ(screen->findChild<QLabel*>(QStringLiteral("performanceCalendarWeekday_7"))->text(),
              QStringLiteral("Sun"));

    for (const QDate& day : {QDate(2026, 3, 4), QDate(2026, 3, 3), QDate(2026, 3, 2)}) {
        SCOPED_TRACE(day.toString(Qt::ISODate).toStdString());
        PerformanceCalendarDayCell* cell = calendar->cellOf(day);
        ASSERT_NE(cell, nullptr);
        EXPECT_TRUE(cell->look().hasData);
        // A 4-px dot whose lower edge is 1 px above the cell's bottom, centred.
        const QRectF dot = cell->dotRect();
        EXPECT_DOUBLE_EQ(dot.width(), 4);
        EXPECT_DOUBLE_EQ(dot.height(), 4);
        // For a QRectF the bottom is top plus height, without the off-by-one of QRect. In a cell
        // 40 px high the dot would run from 35 to 39.
        EXPECT_DOUBLE_EQ(dot.bottom(), cell->height() - 1.0);
        EXPECT_DOUBLE_EQ(dot.center().x(), cell->width() / 2.0);
    }
    // The three values fall on 4, 3 and 2 March, so the 1st is the nearest day without one.
    EXPECT_FALSE(calendar->cellOf(QDate(2026, 3, 1))->look().hasData);
    // Today comes from the scheduler's wall clock and not from the newest value, which is a day
    // older.
    EXPECT_TRUE(calendar->cellOf(QDate(2026, 3, 5))->look().isToday);
    EXPECT_FALSE(calendar->cellOf(QDate(2026, 3, 4))->look().isToday);
    EXPECT_TRUE(calendar->cellOf(QDate(2026, 3, 7))->look().isWeekend);
    EXPECT_TRUE(
        calendar->cellOf(QDate(2026, 3, 5))->accessibleName().startsWith(QStringLiteral("Thursday, 5 March 2026")));
}

TEST_F(PerformanceTimelineScreenTest, NoMonthBeforeJanuary2020OrAfterJanuary2100) {
    PerformanceTimelineBodyComponent* body = open(test::dailyTimelineValues(3, noon));
    openCalendar();
    PerformanceCalendarWidget* calendar = body->calendar();

    // A month out of range is moved to the nearest allowed one and not refused; the day within the
    // month is dropped, so the calendar reports the first.
    calendar->showMonth(QDate(2019, 6, 15));
    EXPECT_EQ(calendar->month(), QDate(2020, 1, 1));
    EXPECT_FALSE(calendar->previousButton()->isEnabled());
    EXPECT_FALSE(calendar->showPreviousMonth());
    EXPECT_EQ(calendar->month(), QDate(2020, 1, 1));
    // 1 January 2020 is a Wednesday: the two days of 2019 before it in its week cannot be chosen.
    EXPECT_FALSE(calendar->cellOf(QDate(2019, 12, 31))->isEnabled());
    EXPECT_TRUE(calendar->cellOf(QDate(2020, 1, 1))->isEnabled());

    calendar->showMonth(QDate(2135, 2, 1));
    EXPECT_EQ(calendar->month(), QDate(2100, 1, 1));
    EXPECT_FALSE(calendar->nextButton()->isEnabled());
    EXPECT_FALSE(calendar->showNextMonth());
    EXPECT_TRUE(calendar->cellOf(QDate(2100, 1, 1))->isEnabled());
    // The upper limit is a day, not a month: January 2100 can be opened, but only its first day
    // can be chosen.
    EXPECT_FALSE(calendar->cellOf(QDate(2100, 1, 2))->isEnabled());

    // A sideways drag turns the month instead of choosing the day it started on; a short one chooses.
    calendar->showMonth(QDate(2026, 3, 1));
    PerformanceCalendarDayCell* from = calendar->cellOf(QDate(2026, 3, 11));
    ASSERT_NE(from, nullptr);
    const QPoint centre = from->rect().center();
    QTest::mousePress(from, Qt::LeftButton, {}, centre);
    // The release lies outside the cell but is still sent to it, as Qt does for the widget that
    // took the press. Ten pixels beyond the swipe distance, to the left, turn to the next month.
    QTest::mouseRelease(from, Qt::LeftButton, {}, centre - QPoint(PerformanceCalendarWidget::kSwipeDistance + 10, 0));
    EXPECT_EQ(calendar->month(), QDate(2026, 4, 1));
    EXPECT_TRUE(calendarShown());
    calendar->showMonth(QDate(2026, 3, 1));
    // The same drag the other way, begun on the calendar itself instead of on a day, turns to the
    // previous month.
    QTest::mousePress(calendar, Qt::LeftButton, {}, QPoint(30, 30));
    QTest::mouseRelease(calendar, Qt::LeftButton, {}, QPoint(30 + PerformanceCalendarWidget::kSwipeDistance + 10, 30));
    EXPECT_EQ(calendar->month(), QDate(2026, 2, 1));

    // A horizontal wheel turns the months too, within the same bounds.
    calendar->showMonth(QDate(2020, 2, 1));
    // One wheel notch, 120 units of angle, to the positive side, which goes a month back. The
    // second send starts from January 2020, the first allowed month, and has no effect.
    QWheelEvent back(QPointF(20, 20), calendar->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(120, 0), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(calendar, &back);
    EXPECT_EQ(calendar->month(), QDate(2020, 1, 1));
    QCoreApplication::sendEvent(calendar, &back);
    EXPECT_EQ(calendar->month(), QDate(2020, 1, 1));
}

TEST_F(PerformanceTimelineScreenTest, ATapOutsideTheCalendarClosesItAndTheControlToggles) {
    open(test::dailyTimelineValues(3, noon));
    openCalendar();
    ASSERT_TRUE(calendarShown());
    // The control closes what it opened.
    openCalendar();
    EXPECT_FALSE(calendarShown());

    openCalendar();
    QTest::mouseClick(screen->body()->subHeader()->nameLabel(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(calendarShown());

    // A press on the calendar itself leaves it open.
    openCalendar();
    QTest::mouseClick(screen->body()->calendar()->titleLabel(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(calendarShown());
}

TEST_F(PerformanceTimelineScreenTest, DeletingTheOnlyValueOfADayRemovesItsPillAndPullsTheNextValueIn) {
    QList<PerformanceValue> values{test::timelineValue(1, noon)};
    for (int n = 2; n <= 25; ++n) {
        // These 24 values run from 19:58 back to 19:35 on 2 March, so value 1 is alone on 4 March
        // and the first page holds values 1 to 20.
        values.append(test::timelineValue(n, DateTime::local(2026, 3, 2, 20, 0, 0).subtract(std::chrono::minutes(n))));
    }
    PerformanceTimelineBodyComponent* body = open(values);
    ASSERT_NE(list()->groupOf(QDate(2026, 3, 4)), nullptr);
    ASSERT_EQ(shownIds().size(), 20);

    deleteThroughTheDialog(test::numberedId('v', 1));

    EXPECT_EQ(repository->deleted, QStringList{test::numberedId('v', 1)});
    EXPECT_EQ(list()->groupOf(QDate(2026, 3, 4)), nullptr);
    // Looks through the whole screen for the pill by name. This relies on the helper having
    // settled, as a widget still waiting for deletion would be found.
    EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("performanceDatePill_2026-03-04")), nullptr);
    EXPECT_EQ(shownIds().size(), 20);
    // With value 1 gone the page of twenty runs from 2 to 21, so the window keeps its size instead
    // of shrinking to 19.
    EXPECT_EQ(shownIds().back(), test::numberedId('v', 21));
    EXPECT_TRUE(body->changed());
    // The toast is still up because settling does not advance virtual time, so it cannot have
    // timed out.
    ASSERT_NE(toasts->current(), nullptr);
    EXPECT_EQ(toasts->current()->type(), ToastType::success);
    EXPECT_EQ(toasts->current()->title(), QStringLiteral("deleteValue"));
    EXPECT_EQ(toasts->current()->message(), QStringLiteral("deleteValueText"));
}

TEST_F(PerformanceTimelineScreenTest, CancellingTheConfirmationDeletesNothing) {
    PerformanceTimelineBodyComponent* body = open(test::dailyTimelineValues(2, noon));
    QTest::mouseClick(screen->findChild<SvgIconButton*>(PerformanceTimelineIds::deleteButton(test::numberedId('v', 1))),
                      Qt::LeftButton);
    settle();
    auto* cancel = screen->window()->findChild<InkButton*>(QStringLiteral("deleteValueCancel"));
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    settle();
    EXPECT_TRUE(repository->deleted.isEmpty());
    EXPECT_EQ(shownIds().size(), 2);
    EXPECT_FALSE(body->changed());
}

TEST_F(PerformanceTimelineScreenTest, AFailedDeleteShowsTheFailureAndChangesNothing) {
    PerformanceTimelineBodyComponent* body = open(test::dailyTimelineValues(2, noon));
    // Set after opening, so that only the deletion fails; the load has already succeeded.
    repository->deleteFailure = Failure(QStringLiteral("Unexpected error occurred"));

    deleteThroughTheDialog(test::numberedId('v', 1));

    EXPECT_EQ(shownIds().size(), 2);
    EXPECT_FALSE(body->changed());
    ASSERT_NE(toasts->current(), nullptr);
    EXPECT_EQ(toasts->current()->type(), ToastType::error);
    EXPECT_EQ(toasts->current()->title(), QStringLiteral("failedToDeleteValue"));
    EXPECT_EQ(toasts->current()->message(), QStringLiteral("failedToDeleteValueText"));
}

TEST_F(PerformanceTimelineScreenTest, ACutNodeShowsNoDeleteButtons) {
    for (const bool isCut : {false, true}) {
        SCOPED_TRACE(isCut ? "cut" : "not cut");
        open(test::dailyTimelineValues(3, noon), isCut);
        ASSERT_EQ(list()->entries().size(), 3);
        for (PerformanceTimelineEntryWidget* entry : list()->entries()) {
            EXPECT_EQ(entry->deleteButton() != nullptr, !isCut);
        }
        // Counts the icon buttons of the whole screen: the close button alone on a cut node, or
        // that one and three delete buttons. A hidden delete button would be counted too, so they
        // must not exist at all.
        EXPECT_EQ(screen->findChildren<SvgIconButton*>().size(), isCut ? 1 : 4);
    }
}

// The node-details screen opens the timeline for a result, as here; the result is whether a value was
// deleted, whichever way the screen is left.
struct ExitCase {
    const char* label;
    bool deleteOne;
    bool byEscape;
};

TEST_F(PerformanceTimelineScreenTest, TheTimelineClosesWithWhetherAValueWasDeleted) {
    const std::vector<ExitCase> cases = {
        {"close button after a deletion", true, false},
        {"Escape after a deletion", true, true},
        {"close button without one", false, false},
        {"Escape without one", false, true},
    };
    for (const ExitCase& given : cases) {
        SCOPED_TRACE(given.label);
        // Laid out afresh on each pass, so a deletion in one case cannot carry over into the next.
        // The fixture's own screen stays null in this test, so helpers that read it, such as
        // list(), cannot be used here.
        repository->values = test::dailyTimelineValues(3, noon);
        AppRouter router{AppRouter::Dependencies{}};
        // The builder runs when the route is pushed. It captures the fixture, which outlives the
        // router made for this pass.
        router.setPageBuilder(QLatin1String(RouteNames::performanceTimeline), [this](const RouteMatch& match) {
            const auto* data = match.extraAs<PerformanceTimelineRouteData>();
            PerformanceTimelineBodyComponent::Dependencies made = dependencies(data->isCut);
            // The id and name come from the route and replace the fixture's defaults, so the page
            // shows what the caller passed.
            made.parameterId = data->parameterId;
            made.parameterName = data->parameterName;
            return static_cast<QWidget*>(new PerformanceTimelineScreen(std::move(made)));
        });
        router.navigator()->resize(420, 720);
        router.navigator()->show();
        router.start();
        const PerformanceTimelineRouteData route{QStringLiteral("node-1"), test::timelineParameterId(),
                                                 QStringLiteral("Discharge pressure"), false};
        // The route goes in twice: as a path, which becomes the current location, and as a typed
        // object, from which the page builder reads its data.
        auto result = router.pushForResult(route.path(), std::any(route));
        settle();
        auto* page = qobject_cast<PerformanceTimelineScreen*>(router.navigator()->topPage());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(router.currentLocation(), QStringLiteral("/node/node-1/performance/") + test::timelineParameterId() +
                                                QStringLiteral("/timeline"));
        if (given.deleteOne) {
            QTest::mouseClick(
                page->findChild<SvgIconButton*>(PerformanceTimelineIds::deleteButton(test::numberedId('v', 2))),
                Qt::LeftButton);
            settle();
            QTest::mouseClick(router.navigator()->window()->findChild<InkButton*>(
                                  QLatin1String(PerformanceTimelineIds::kDeleteConfirm)),
                              Qt::LeftButton);
            settle();
        }
        if (given.byEscape) {
            // The key goes to the list, deep inside the page, and not to the page itself, so
            // Escape has to work from where a reader would be.
            QTest::keyClick(page->body()->list(), Qt::Key_Escape);
        } else {
            QTest::mouseClick(page->body()->appBar()->closeButton(), Qt::LeftButton);
        }
        settle();
        // Only the page the router started with is left.
        EXPECT_EQ(router.depth(), 1);
        const std::optional<QVariant> closedWith = test::await(std::move(result));
        // Having a result at all is checked apart from its value, so a page that closed without
        // answering is not mistaken for one that answered false.
        ASSERT_TRUE(closedWith.has_value());
        EXPECT_EQ(closedWith->toBool(), given.deleteOne);
        // Lets the closed page's deletion finish before the router goes out of scope.
        settle();
    }
}

TEST_F(PerformanceTimelineScreenTest, PicturesOfTheTimelineAndItsCalendar) {
    // Loads the real English texts for the pictures in place of the echoed keys.
    ASSERT_TRUE(Translations::loadFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../assets/translations/en.json")));
    QList<PerformanceValue> values;
    for (int n = 1; n <= 24; ++n) {
        // Steps of seven hours spread 24 values from noon on 4 March back to 19:00 on 25 February,
        // with a description on every third, so the pictures show days of several values with and
        // without text.
        values.append(test::timelineValue(
            n, noon.subtract(std::chrono::hours(7 * (n - 1))),
            n % 3 == 0 ? std::optional<QString>(QStringLiteral("Read after the filter change")) : std::nullopt));
    }
    values.append(test::timelineValue(30, DateTime::local(2026, 3, 4, 23, 30, 0)));
    PerformanceTimelineBodyComponent* body = open(values);
    test::saveGrab(screen.get(), QStringLiteral("performance_timeline"));
    openCalendar();
    test::saveGrab(screen.get(), QStringLiteral("performance_timeline_calendar"));
    // Values 20 to 23 fall on this day; value 20, for instance, lies 133 hours before noon on 4
    // March, at 23:00.
    body->cubit()->selectDate(QDate(2026, 2, 26));
    settle();
    // Long enough for the scroll to finish, so the next picture is not taken in the middle of it.
    scheduler->advance(1s);
    openCalendar();
    test::saveGrab(screen.get(), QStringLiteral("performance_timeline_calendar_selected"));
    // The translations are global, so echoing is switched back on for tests that expect keys.
    Translations::setEchoMode();
    // The calendar was open when the day was chosen through the cubit, and openCalendar() toggles.
    // That it is showing now means the choice had closed it.
    EXPECT_TRUE(calendarShown());
}

// The month calendar as a screen reader reads it and as the keyboard uses it: a list named after the
// month whose days are named items pressed to choose them; opened from the keyboard it takes the focus
// on a day, the arrow keys move a day or a week (turning the month), Enter chooses, Escape closes and
// gives the keyboard back to the button that opened it.
TEST_F(PerformanceTimelineScreenTest, TheCalendarIsANamedListOfDaysUsedByKeysAndActions) {
    PerformanceTimelineBodyComponent* body = open(test::dailyTimelineValues(40, noon));
    screen->window()->activateWindow();
    // Keyboard focus needs an active window. Setting it directly does not wait for a window
    // manager, which may be slow or absent in a test run.
    QApplication::setActiveWindow(screen->window());
    QWidget* opener = body->subHeader()->chooseDateButton();
    opener->setFocus(Qt::TabFocusReason);
    QTest::keyClick(opener, Qt::Key_Space);
    settle();
    ASSERT_TRUE(calendarShown());
    PerformanceCalendarWidget* calendar = body->calendar();
    EXPECT_EQ(test::accessibleRole(calendar->grid()), QAccessible::List);
    EXPECT_EQ(calendar->grid()->accessibleName(), QStringLiteral("March 2026"));
    const QList<test::AccessibleNode> tree = test::accessibleTree(calendar);
    // Two rules for screen readers: every control has a name, and no two in the same group share
    // one. Days of neighbouring months need a full date for that, as a grid may hold two days
    // numbered 1.
    EXPECT_EQ(test::unnamedControls(tree), QStringList());
    EXPECT_EQ(test::sharedNamesInGroups(tree), QStringList());
    for (PerformanceCalendarDayCell* cell : calendar->visibleCells()) {
        EXPECT_EQ(test::accessibleRole(cell), QAccessible::ListItem);
    }
    // The keyboard is on today (no day chosen yet).
    ASSERT_EQ(QApplication::focusWidget(), calendar->cellOf(QDate(2026, 3, 5)));
    struct Step {
        Qt::Key key;
        QDate day;
        QDate month;
    };
    // Each step starts where the last one ended: 5 March, left to the 4th, up a week to 25
    // February, right to the 26th, down a week to 5 March, and Page Up to the same day of the
    // month before, 5 February.
    const std::vector<Step> steps = {{Qt::Key_Left, QDate(2026, 3, 4), QDate(2026, 3, 1)},
                                     {Qt::Key_Up, QDate(2026, 2, 25), QDate(2026, 2, 1)},
                                     {Qt::Key_Right, QDate(2026, 2, 26), QDate(2026, 2, 1)},
                                     {Qt::Key_Down, QDate(2026, 3, 5), QDate(2026, 3, 1)},
                                     {Qt::Key_PageUp, QDate(2026, 2, 5), QDate(2026, 2, 1)}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.day.toString(Qt::ISODate).toStdString());
        // Sent to whichever widget has the focus, since each step moves it to another cell and a
        // month turn may change the cells.
        QTest::keyClick(QApplication::focusWidget(), step.key);
        EXPECT_EQ(calendar->focusDay(), step.day);
        EXPECT_EQ(calendar->month(), step.month);
        EXPECT_EQ(QApplication::focusWidget(), calendar->cellOf(step.day));
    }
    // Escape closes, the keyboard back on the opener.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(calendarShown());
    EXPECT_EQ(QApplication::focusWidget(), opener);
    // Enter on a day chooses it, as a press action does.
    QTest::keyClick(opener, Qt::Key_Space);
    settle();
    ASSERT_TRUE(calendarShown());
    // Reopening starts on today again and not on 5 February, where the keys had last been, because
    // nothing was chosen. One step left therefore lands on 4 March, as the selected date below
    // confirms.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(calendarShown());
    EXPECT_EQ(body->cubit()->state().as<PerformanceTimelineLoaded>()->selectedDate, std::optional(QDate(2026, 3, 4)));
    openCalendar();
    ASSERT_TRUE(calendarShown());
    // Runs the press action that an assistive tool would call, with no mouse or key event, and
    // expects the same outcome as Enter: the day chosen and the calendar closed.
    EXPECT_TRUE(
        test::runAssistiveAction(calendar->cellOf(QDate(2026, 3, 2)), QAccessibleActionInterface::pressAction()));
    settle();
    EXPECT_FALSE(calendarShown());
    EXPECT_EQ(body->cubit()->state().as<PerformanceTimelineLoaded>()->selectedDate, std::optional(QDate(2026, 3, 2)));
}

} // namespace
} // namespace tovrin
