/*
 * Drives a PerformanceTimelineCubit through its public calls and compares the state it ends in
 * with values the test has laid out in a shared repository. Control runs one way: a test fills the
 * repository, awaits load, then pages, chooses a day, toggles the calendar or deletes, and reads
 * the loaded state again. The full list of values and the shown window, grouped by local day, are
 * checked apart, because paging and choosing a day change the window alone. Log lines are counted
 * as well, so a call without effect can still be told from one that was not made.
 */
#include "features/node_info/performance_timeline_test_support.h"
#include "features/node_info/presentation/state/performance_timeline_cubit.h"
#include "support/event_loop_helpers.h"
#include "support/log_capture.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tovrin {
namespace {

// The timeline's state holder over values the test lays out, in New York time.
class PerformanceTimelineCubitTest : public ::testing::Test {
protected:
    // Closes the cubit and lets queued events run while the repository, the log capture and the
    // time zone still exist, since members are destroyed after this body.
    ~PerformanceTimelineCubitTest() override {
        cubit->close();
        test::drainEventLoop();
    }

    // Loads the values and hands back the resulting state. Use the reference before the next call
    // that changes the state; after that, read the state again through loaded().
    const PerformanceTimelineLoaded& load(QList<PerformanceValue> values) {
        repository->values = std::move(values);
        test::await(cubit->load(test::timelineParameterId(), QStringLiteral("Pressure")));
        const PerformanceTimelineLoaded* loaded = cubit->state().as<PerformanceTimelineLoaded>();
        if (loaded == nullptr) {
            // An ASSERT macro cannot be used in a function that returns a value, so an exception
            // ends the test here instead of a null pointer being dereferenced.
            throw std::runtime_error("not loaded");
        }
        return *loaded;
    }
    // Dereferences without a check, so the state must already be a loaded one.
    const PerformanceTimelineLoaded& loaded() const { return *cubit->state().as<PerformanceTimelineLoaded>(); }

    // Walks the groups, not allValues, so the ids are those of the shown window in the order of
    // display.
    static QStringList idsOf(const PerformanceTimelineLoaded& state) {
        QStringList ids;
        for (const PerformanceTimelineDay& group : state.groupedByDate) {
            for (const PerformanceValue& value : group.values) {
                ids << value.id();
            }
        }
        return ids;
    }
    // Keeps one entry per group, so a day split over two groups would appear twice and fail the
    // comparison.
    static QList<QDate> daysOf(const PerformanceTimelineLoaded& state) {
        QList<QDate> days;
        for (const PerformanceTimelineDay& group : state.groupedByDate) {
            days << group.day;
        }
        return days;
    }

    // Declared first so that the zone is in place before noon is built further down, and is given
    // up last.
    test::TimelineZone zone;
    test::LogCapture logs;
    // Shared with the cubit: setting values, loadFailure or deleteFailure here decides how the
    // cubit's next call ends.
    std::shared_ptr<test::TimelineValuesRepository> repository = std::make_shared<test::TimelineValuesRepository>();
    std::shared_ptr<PerformanceTimelineCubit> cubit = test::timelineCubit(repository);
    // Noon in New York, 10 March 2026.
    DateTime noon = DateTime::local(2026, 3, 10, 12, 0, 7);
};

// One list size and the window expected at each step. Entry 0 belongs to the load and entry n to
// the nth loadMore.
struct PagingCase {
    const char* label;
    int total;
    // Shown after the load and after each loadMore.
    std::vector<int> shown;
    // Runs parallel to shown and must have the same length, as one index reads both.
    std::vector<bool> hasMore;
};

TEST_F(PerformanceTimelineCubitTest, ThePagesAreTwentyValuesEachUntilEveryValueIsShown) {
    const std::vector<PagingCase> cases = {
        {"none", 0, {0, 0}, {false, false}},
        {"exactly one page", 20, {20, 20}, {false, false}},
        {"one more than a page", 21, {20, 21, 21}, {true, false, false}},
        {"two pages and a half", 50, {20, 40, 50, 50}, {true, true, false, false}},
    };
    for (const PagingCase& given : cases) {
        SCOPED_TRACE(given.label);
        // The same cubit is loaded again for each case, so this also checks that a load resets the
        // window: the last case starts at 20 although the one before ended at 21.
        const PerformanceTimelineLoaded& first = load(test::hourlyTimelineValues(given.total, noon));
        EXPECT_EQ(first.parameterName, QStringLiteral("Pressure"));
        EXPECT_EQ(first.allValues.size(), given.total);
        EXPECT_FALSE(first.selectedDate.has_value());
        EXPECT_FALSE(first.isCalendarVisible);
        EXPECT_EQ(first.scrollRequestId, 0);
        // Step 0 checks the load itself, so a case with four entries makes three loadMore calls.
        // The last call in each case finds nothing more to show and must leave the count alone.
        for (std::size_t step = 0; step < given.shown.size(); ++step) {
            SCOPED_TRACE(step);
            if (step > 0) {
                cubit->loadMore();
            }
            EXPECT_EQ(loaded().shownCount(), given.shown[step]);
            EXPECT_EQ(loaded().hasMore, given.hasMore[step]);
        }
    }
    // Every call is logged, also those that change nothing.
    EXPECT_EQ(logs.withMessage(QStringLiteral("loadMore")).size(), 1 + 1 + 2 + 3);
    EXPECT_EQ(logs.withMessage(QStringLiteral("load: parameterId=") + test::timelineParameterId()).size(), 4);
}

TEST_F(PerformanceTimelineCubitTest, ValuesAreSortedNewestFirstAndGroupedByTheirLocalDay) {
    // 23:30 on 4 March in New York is already 5 March in UTC.
    const DateTime lateEvening = DateTime::local(2026, 3, 4, 23, 30, 11);
    // Makes sure the zone is in effect. If local time were UTC, grouping by the wrong day would go
    // unnoticed.
    ASSERT_EQ(lateEvening.toUtc().day(), 5);
    const DateTime morning = DateTime::local(2026, 3, 4, 8, 15, 13);
    const DateTime nextDay = DateTime::local(2026, 3, 5, 0, 30, 17);
    // The input is in neither order: 08:15, the next day at 00:30, then 23:30. Grouping by UTC day
    // would put value 3 beside value 2 on 5 March.
    const PerformanceTimelineLoaded& state =
        load({test::timelineValue(1, morning), test::timelineValue(2, nextDay), test::timelineValue(3, lateEvening)});

    EXPECT_EQ(idsOf(state),
              (QStringList{test::numberedId('v', 2), test::numberedId('v', 3), test::numberedId('v', 1)}));
    EXPECT_EQ(daysOf(state), (QList<QDate>{QDate(2026, 3, 5), QDate(2026, 3, 4)}));
    // The full list is sorted too, not just the groups made from it.
    EXPECT_EQ(state.allValues.front().id(), test::numberedId('v', 2));
}

TEST_F(PerformanceTimelineCubitTest, AFailedLoadShowsItsMessage) {
    repository->loadFailure = Failure(QStringLiteral("Unexpected error occurred"));
    // Calls the cubit directly, because the load helper throws when the state is not a loaded one.
    test::await(cubit->load(test::timelineParameterId(), QStringLiteral("Pressure")));
    EXPECT_EQ(cubit->state(),
              PerformanceTimelineState(PerformanceTimelineError{QStringLiteral("Unexpected error occurred")}));
    EXPECT_TRUE(cubit->datesWithData().isEmpty());
}

TEST_F(PerformanceTimelineCubitTest, TheDaysWithDataCoverEveryValueNotOnlyTheShownOnes) {
    EXPECT_TRUE(cubit->datesWithData().isEmpty());
    load(test::dailyTimelineValues(30, noon));
    const QSet<QDate> days = cubit->datesWithData();
    EXPECT_EQ(days.size(), 30);
    EXPECT_TRUE(days.contains(QDate(2026, 3, 10)));
    // Thirty daily values reach 29 days back from 10 March, to 9 February, while the first page of
    // twenty ends on 19 February.
    EXPECT_TRUE(days.contains(QDate(2026, 2, 9)));
    EXPECT_FALSE(days.contains(QDate(2026, 2, 8)));
}

TEST_F(PerformanceTimelineCubitTest, ChoosingADayBeyondTheWindowWidensItToThatDaysLastValue) {
    // Two values a day: the 13th day back holds values 25 and 26.
    QList<PerformanceValue> values;
    for (int n = 1; n <= 40; ++n) {
        // Values 1 and 2 lie 0 and 1 hours back, values 3 and 4 lie 24 and 25, and values 25 and
        // 26 lie 288 and 289, which is 26 February. Starting at noon keeps each pair well away
        // from midnight.
        values.append(test::timelineValue(n, noon.subtract(std::chrono::hours(24 * ((n - 1) / 2) + (n - 1) % 2))));
    }
    load(values);
    cubit->toggleCalendar();
    ASSERT_TRUE(loaded().isCalendarVisible);

    cubit->selectDate(QDate(2026, 2, 26));
    // The window grows from 20 to exactly 26, the last value of the chosen day, and not to the
    // next full page of 40.
    EXPECT_EQ(loaded().shownCount(), 26);
    EXPECT_EQ(loaded().groupedByDate.back().day, QDate(2026, 2, 26));
    EXPECT_EQ(loaded().groupedByDate.back().values.size(), 2);
    EXPECT_EQ(loaded().selectedDate, QDate(2026, 2, 26));
    EXPECT_TRUE(loaded().hasMore);
    EXPECT_FALSE(loaded().isCalendarVisible);
    // The number was 0 after the load and rises by one with each choice here, so a second request
    // differs from the first even when the window stays the same.
    EXPECT_EQ(loaded().scrollRequestId, 1);

    // A shown day keeps the window and still asks for the scroll.
    cubit->toggleCalendar();
    cubit->selectDate(QDate(2026, 3, 9));
    EXPECT_EQ(loaded().shownCount(), 26);
    EXPECT_EQ(loaded().selectedDate, QDate(2026, 3, 9));
    EXPECT_FALSE(loaded().isCalendarVisible);
    EXPECT_EQ(loaded().scrollRequestId, 2);
    EXPECT_EQ(logs.withMessage(QStringLiteral("selectDate: date=2026-03-09")).size(), 1);

    // The oldest day shows every value.
    cubit->selectDate(QDate(2026, 2, 19));
    // Values 39 and 40 lie 19 days back, so reaching that day takes the whole list.
    EXPECT_EQ(loaded().shownCount(), 40);
    EXPECT_FALSE(loaded().hasMore);
}

TEST_F(PerformanceTimelineCubitTest, ADayWithoutValuesChangesNothing) {
    load(test::dailyTimelineValues(3, noon));
    // A day is selected and the calendar opened first, so that clearing the one or closing the
    // other would show up in the comparison.
    cubit->selectDate(QDate(2026, 3, 9));
    cubit->toggleCalendar();
    const PerformanceTimelineState before = cubit->state();

    // A day after the newest value, one before the oldest, and an invalid date.
    for (const QDate& day : {QDate(2026, 3, 11), QDate(2026, 1, 1), QDate()}) {
        SCOPED_TRACE(day.toString(Qt::ISODate).toStdString());
        cubit->selectDate(day);
        EXPECT_EQ(cubit->state(), before);
    }
    EXPECT_TRUE(loaded().isCalendarVisible);
}

TEST_F(PerformanceTimelineCubitTest, TheCalendarOpensClosesAndHides) {
    // Nothing to open before the load.
    cubit->toggleCalendar();
    EXPECT_TRUE(cubit->state().is<PerformanceTimelineInitial>());
    load(test::dailyTimelineValues(2, noon));
    cubit->toggleCalendar();
    EXPECT_TRUE(loaded().isCalendarVisible);
    cubit->toggleCalendar();
    EXPECT_FALSE(loaded().isCalendarVisible);
    // Hiding a closed calendar leaves it closed, where another toggle would open it.
    cubit->hideCalendar();
    EXPECT_FALSE(loaded().isCalendarVisible);
    cubit->toggleCalendar();
    cubit->hideCalendar();
    EXPECT_FALSE(loaded().isCalendarVisible);
    // Four toggles, counting the one before the load that changed nothing.
    EXPECT_EQ(logs.withMessage(QStringLiteral("toggleCalendar")).size(), 4);
}

TEST_F(PerformanceTimelineCubitTest, DeletingTheOnlyValueOfADayDropsTheDayAndPullsTheNextValueIn) {
    // Value 1 alone on 10 March, then 24 values on the days before.
    QList<PerformanceValue> values{test::timelineValue(1, noon)};
    for (int n = 2; n <= 25; ++n) {
        // Values 2 to 25 fall between 19:58 and 19:35 on 8 March, so they form a single group.
        values.append(test::timelineValue(n, DateTime::local(2026, 3, 8, 20, 0, 0).subtract(std::chrono::minutes(n))));
    }
    load(values);
    ASSERT_EQ(daysOf(loaded()).front(), QDate(2026, 3, 10));
    cubit->selectDate(QDate(2026, 3, 10));

    // The window held values 1 to 20 before this and must hold 2 to 21 afterwards.
    EXPECT_TRUE(test::await(cubit->deleteValue(test::numberedId('v', 1))));
    EXPECT_EQ(repository->deleted, QStringList{test::numberedId('v', 1)});
    EXPECT_EQ(loaded().allValues.size(), 24);
    EXPECT_EQ(daysOf(loaded()), QList<QDate>{QDate(2026, 3, 8)});
    // Still twenty shown: value 21 moved into view.
    EXPECT_EQ(loaded().shownCount(), 20);
    EXPECT_EQ(idsOf(loaded()).back(), test::numberedId('v', 21));
    EXPECT_TRUE(loaded().hasMore);
    // The selection stays on the day even though its group is gone.
    EXPECT_EQ(loaded().selectedDate, QDate(2026, 3, 10));
    EXPECT_EQ(logs.withMessage(QStringLiteral("deleteValue: id=") + test::numberedId('v', 1)).size(), 1);
}

TEST_F(PerformanceTimelineCubitTest, DeletingTheLastValueLeavesAnEmptyTimeline) {
    load(test::dailyTimelineValues(1, noon));
    EXPECT_TRUE(test::await(cubit->deleteValue(test::numberedId('v', 1))));
    // The state remains a loaded one with empty lists; loaded() depends on that.
    EXPECT_TRUE(loaded().allValues.isEmpty());
    EXPECT_TRUE(loaded().groupedByDate.isEmpty());
    EXPECT_FALSE(loaded().hasMore);
}

TEST_F(PerformanceTimelineCubitTest, AFailedDeleteIsLoggedAndChangesNothing) {
    load(test::dailyTimelineValues(3, noon));
    const PerformanceTimelineState before = cubit->state();
    repository->deleteFailure = Failure(QStringLiteral("Unexpected error occurred"));

    EXPECT_FALSE(test::await(cubit->deleteValue(test::numberedId('v', 2))));
    EXPECT_EQ(cubit->state(), before);
    const QList<LogEntry> failures = [&] {
        QList<LogEntry> found;
        for (const LogEntry& entry : logs.entries()) {
            // Matched by its beginning, because the text of the failure follows the prefix.
            if (entry.message.startsWith(QStringLiteral("deleteValue failed: "))) {
                found << entry;
            }
        }
        return found;
    }();
    // Must stop the test when nothing was found, as front() needs a non-empty list.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.front().message.contains(QStringLiteral("Unexpected error occurred")));
    EXPECT_EQ(failures.front().level, LogLevel::error);
    EXPECT_EQ(failures.front().tag, QStringLiteral("PerfTimelineCubit"));
}

TEST_F(PerformanceTimelineCubitTest, NothingIsDeletedBeforeTheLoad) {
    EXPECT_FALSE(test::await(cubit->deleteValue(test::numberedId('v', 1))));
    // The refusal comes before the repository is asked, so no id is recorded there.
    EXPECT_TRUE(repository->deleted.isEmpty());
}

} // namespace
} // namespace tovrin
