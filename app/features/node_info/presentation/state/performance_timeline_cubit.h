#pragma once

#include "core/presentation/state/base_cubit_impl.h"
#include "features/node_info/presentation/state/performance_timeline_state.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace tovrin {

class DeletePerformanceValue;
class LoadPerformanceValues;
class TaggedLogger;

// Every value of one performance parameter, newest first, shown a page of 20 at a time and grouped by
// the local day they were recorded on, with the calendar's day choice and the deletion of single
// values. All values are loaded once and kept; paging only widens the shown window.
class PerformanceTimelineCubit final : public BaseCubitImpl<PerformanceTimelineState> {
    Q_OBJECT
public:
    static constexpr int kPageSize = 20;

    PerformanceTimelineCubit(std::shared_ptr<LoadPerformanceValues> loadPerformanceValues,
                             std::shared_ptr<DeletePerformanceValue> deletePerformanceValue, QObject* parent = nullptr);

    // Loads every value of the parameter and shows the first page.
    QCoro::Task<void> load(QString parameterId, QString parameterName);
    // Shows the next page, while there is one.
    void loadMore();
    // Shows the chosen day (widening the window to its last value), selects it, asks the view to
    // scroll to it and closes the calendar. A day without values changes nothing.
    void selectDate(const QDate& date);
    void toggleCalendar();
    void hideCalendar();
    // Deletes one value and keeps the window's size, so the next value moves into view. True when the
    // value was deleted.
    QCoro::Task<bool> deleteValue(QString valueId);

    // The days that have values, over all values rather than the shown window; empty until loaded.
    QSet<QDate> datesWithData() const;

    // The local calendar day a value was recorded on.
    static QDate calendarDayOf(const PerformanceValue& value);
    // Groups values by calendar day in their order: days in order of first appearance, each day's
    // values in list order.
    static QList<PerformanceTimelineDay> groupByDate(const QList<PerformanceValue>& values);

private:
    std::shared_ptr<LoadPerformanceValues> m_loadPerformanceValues;
    std::shared_ptr<DeletePerformanceValue> m_deletePerformanceValue;
    std::shared_ptr<TaggedLogger> m_log;
};

} // namespace tovrin
