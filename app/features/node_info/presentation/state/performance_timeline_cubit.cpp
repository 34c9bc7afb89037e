/*
 * Loads all values of a parameter, sorts them newest first and emits them together with a grouped
 * window over the start of that list. Paging, choosing a day and deleting each work out a new
 * window length, then regroup that many leading values and set hasMore to match. The full list and
 * the window travel together in the loaded state, so these steps do nothing until a load has
 * succeeded. Loading and deleting suspend, and check afterwards that the cubit still exists before
 * they emit.
 */
#include "features/node_info/presentation/state/performance_timeline_cubit.h"

#include "core/shared/logger/app_logger.h"
#include "features/node_info/domain/usecases/delete_performance_value.h"
#include "features/node_info/domain/usecases/load_performance_values.h"

#include <QPointer>

#include <algorithm>

namespace tovrin {

namespace {

// A count above the list's size gives the whole list, so the result is always a leading part of
// it.
QList<PerformanceValue> firstTimelineValues(const QList<PerformanceValue>& values, qsizetype count) {
    return values.mid(0, std::min(count, values.size()));
}

} // namespace

PerformanceTimelineCubit::PerformanceTimelineCubit(std::shared_ptr<LoadPerformanceValues> loadPerformanceValues,
                                                   std::shared_ptr<DeletePerformanceValue> deletePerformanceValue,
                                                   QObject* parent)
    : BaseCubitImpl<PerformanceTimelineState>(PerformanceTimelineInitial{}, parent),
      m_loadPerformanceValues(std::move(loadPerformanceValues)),
      m_deletePerformanceValue(std::move(deletePerformanceValue)),
      m_log(AppLogger::tag(QStringLiteral("PerfTimelineCubit"))) {}

// The conversion to local time must come before the date is read: a value recorded at 23:30 UTC
// belongs to the next day in a zone two hours ahead.
QDate PerformanceTimelineCubit::calendarDayOf(const PerformanceValue& value) {
    const DateTime::Fields local = value.createdAt().toLocal().fields();
    return QDate(local.year, local.month, local.day);
}

QList<PerformanceTimelineDay> PerformanceTimelineCubit::groupByDate(const QList<PerformanceValue>& values) {
    QList<PerformanceTimelineDay> groups;
    for (const PerformanceValue& value : values) {
        const QDate day = calendarDayOf(value);
        // The search covers all groups, not just the last one, so a day that turns up again later
        // in the list joins its existing group instead of starting a second one.
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&day](const PerformanceTimelineDay& candidate) { return candidate.day == day; });
        if (group == groups.end()) {
            groups.append(PerformanceTimelineDay{day, {value}});
        } else {
            group->values.append(value);
        }
    }
    return groups;
}

QCoro::Task<void> PerformanceTimelineCubit::load(QString parameterId, QString parameterName) {
    m_log->d(QStringLiteral("load: parameterId=") + parameterId);
    // The cubit may be destroyed while the load is suspended. The guard then reads null, and no
    // member may be touched after that.
    const QPointer<CubitBase> guard(this);
    safeEmit(PerformanceTimelineLoading{});
    auto loading = m_loadPerformanceValues->call(LoadPerformanceValuesParams{parameterId});
    const FailureOr<QList<PerformanceValue>> result = co_await std::move(loading);
    if (guard.isNull()) {
        co_return;
    }
    if (result.isLeft()) {
        safeEmit(PerformanceTimelineError{result.left().errorMessage()});
        co_return;
    }
    QList<PerformanceValue> sorted = result.right();
    // Newest first is what paging and selectDate rely on. The stable sort leaves values with the
    // same creation time in the order they were loaded.
    std::stable_sort(sorted.begin(), sorted.end(), [](const PerformanceValue& a, const PerformanceValue& b) {
        return a.createdAt().isAfter(b.createdAt());
    });
    const QList<PerformanceValue> shown = firstTimelineValues(sorted, kPageSize);
    // With exactly 20 values the first page holds everything and this is false; with 21 it is
    // true.
    const bool hasMore = sorted.size() > kPageSize;
    // A new load starts with no selected day, the calendar hidden and the scroll counter at 0.
    safeEmit(PerformanceTimelineLoaded{std::move(parameterName), sorted, groupByDate(shown), std::nullopt, hasMore,
                                       false, 0});
}

void PerformanceTimelineCubit::loadMore() {
    m_log->d(QStringLiteral("loadMore"));
    const PerformanceTimelineLoaded* loaded = state().as<PerformanceTimelineLoaded>();
    if (loaded == nullptr || !loaded->hasMore) {
        return;
    }
    // With 45 values and 20 shown, the first call shows 40 and leaves hasMore true; the second
    // would reach 60, is capped at 45 and turns hasMore false.
    const qsizetype taken = std::min<qsizetype>(loaded->shownCount() + kPageSize, loaded->allValues.size());
    safeEmit(loaded->copyWith({.groupedByDate = groupByDate(firstTimelineValues(loaded->allValues, taken)),
                               .hasMore = taken < loaded->allValues.size()}));
}

void PerformanceTimelineCubit::selectDate(const QDate& date) {
    m_log->d(QStringLiteral("selectDate: date=") + date.toString(Qt::ISODate));
    const PerformanceTimelineLoaded* loaded = state().as<PerformanceTimelineLoaded>();
    if (loaded == nullptr || !date.isValid()) {
        return;
    }
    // A day's values are contiguous in the newest-first list.
    qsizetype first = -1;
    qsizetype count = 0;
    for (qsizetype i = 0; i < loaded->allValues.size(); ++i) {
        if (calendarDayOf(loaded->allValues.at(i)) == date) {
            if (first < 0) {
                first = i;
            }
            ++count;
        }
    }
    if (first < 0) {
        return;
    }
    // The window has to reach the day's last value. If the day fills indexes 25 to 29, first is
    // 25, count is 5 and 30 values are needed, so a window of 20 grows to 30, which need not be a
    // multiple of the page size.
    const qsizetype needed = first + count;
    if (loaded->shownCount() < needed) {
        safeEmit(loaded->copyWith({.groupedByDate = groupByDate(firstTimelineValues(loaded->allValues, needed)),
                                   .selectedDate = date,
                                   .hasMore = needed < loaded->allValues.size(),
                                   .isCalendarVisible = false,
                                   .scrollRequestId = loaded->scrollRequestId + 1}));
        return;
    }
    // The day is already fully shown, so the window stays as it is. The raised scrollRequestId
    // makes the state differ even when the same day is chosen twice in a row.
    safeEmit(loaded->copyWith(
        {.selectedDate = date, .isCalendarVisible = false, .scrollRequestId = loaded->scrollRequestId + 1}));
}

void PerformanceTimelineCubit::toggleCalendar() {
    m_log->d(QStringLiteral("toggleCalendar"));
    if (const PerformanceTimelineLoaded* loaded = state().as<PerformanceTimelineLoaded>()) {
        safeEmit(loaded->copyWith({.isCalendarVisible = !loaded->isCalendarVisible}));
    }
}

void PerformanceTimelineCubit::hideCalendar() {
    const PerformanceTimelineLoaded* loaded = state().as<PerformanceTimelineLoaded>();
    if (loaded != nullptr && loaded->isCalendarVisible) {
        safeEmit(loaded->copyWith({.isCalendarVisible = false}));
    }
}

// The new window is built from the state as it was when the deletion started.
QCoro::Task<bool> PerformanceTimelineCubit::deleteValue(QString valueId) {
    // The failure below is logged before the guard is checked, so the logger is held here to
    // outlive the cubit.
    const std::shared_ptr<TaggedLogger> log = m_log;
    log->d(QStringLiteral("deleteValue: id=") + valueId);
    const PerformanceTimelineLoaded* current = state().as<PerformanceTimelineLoaded>();
    if (current == nullptr) {
        co_return false;
    }
    // A copy is needed because the pointer leads into the current state, which another emit can
    // replace during the wait.
    const PerformanceTimelineLoaded before = *current;
    const QPointer<CubitBase> guard(this);
    auto deleting = m_deletePerformanceValue->call(DeletePerformanceValueParams{valueId});
    const FailureOr<int> result = co_await std::move(deleting);
    if (result.isLeft()) {
        log->e(QStringLiteral("deleteValue failed: ") + result.left().toString());
        co_return false;
    }
    // The value is deleted even though there is no cubit left to update, so the answer is still
    // true.
    if (guard.isNull()) {
        co_return true;
    }
    QList<PerformanceValue> remaining = before.allValues;
    remaining.removeIf([&valueId](const PerformanceValue& value) { return value.id() == valueId; });
    // With 45 values and 20 shown, 44 remain and 20 stay shown; with 20 of 20 shown, the window
    // shrinks to 19.
    const qsizetype taken = std::min<qsizetype>(before.shownCount(), remaining.size());
    safeEmit(before.copyWith({.allValues = remaining,
                              .groupedByDate = groupByDate(firstTimelineValues(remaining, taken)),
                              .hasMore = taken < remaining.size()}));
    co_return true;
}

QSet<QDate> PerformanceTimelineCubit::datesWithData() const {
    QSet<QDate> days;
    if (const PerformanceTimelineLoaded* loaded = state().as<PerformanceTimelineLoaded>()) {
        for (const PerformanceValue& value : loaded->allValues) {
            // The day is worked out as in selectDate, so the days returned here match the ones it
            // can find.
            days.insert(calendarDayOf(value));
        }
    }
    return days;
}

} // namespace tovrin
