/*
 * Copies the loaded timeline state with some fields replaced, derives the size of the shown window
 * from its day groups, and turns each kind of state into text. The window's size is not stored
 * anywhere, so the groups are its only record.
 */
#include "features/node_info/presentation/state/performance_timeline_state.h"

#include "core/util/overloaded.h"

#include <QStringList>

namespace tovrin {

// Nothing is recomputed here: a caller that changes allValues or the window must pass matching
// groupedByDate and hasMore itself. An unset field keeps its value, and for selectedDate this
// means that a copy can set or change the day but not clear it.
PerformanceTimelineLoaded PerformanceTimelineLoaded::copyWith(const Changes& changes) const {
    return PerformanceTimelineLoaded{parameterName,
                                     changes.allValues.value_or(allValues),
                                     changes.groupedByDate.value_or(groupedByDate),
                                     changes.selectedDate ? changes.selectedDate : selectedDate,
                                     changes.hasMore.value_or(hasMore),
                                     changes.isCalendarVisible.value_or(isCalendarVisible),
                                     changes.scrollRequestId.value_or(scrollRequestId)};
}

// Counts values, not days: two groups of 12 and 8 values give 20. Paging adds the page size to
// this number, and a deletion uses it to keep the window's length.
int PerformanceTimelineLoaded::shownCount() const {
    qsizetype count = 0;
    for (const PerformanceTimelineDay& group : groupedByDate) {
        count += group.values.size();
    }
    return static_cast<int>(count);
}

QString PerformanceTimelineState::toString() const {
    return std::visit(
        Overloaded{
            [](const PerformanceTimelineInitial&) { return QStringLiteral("PerformanceTimelineInitial()"); },
            [](const PerformanceTimelineLoading&) { return QStringLiteral("PerformanceTimelineLoading()"); },
            [](const PerformanceTimelineLoaded& loaded) {
                QStringList days;
                for (const PerformanceTimelineDay& group : loaded.groupedByDate) {
                    // Only the number of values is written for each day, and only the total for
                    // allValues, which keeps the text short for long timelines.
                    days << group.day.toString(Qt::ISODate) + QStringLiteral(": ") +
                                QString::number(group.values.size());
                }
                return QStringLiteral("PerformanceTimelineLoaded(parameterName: ") + loaded.parameterName +
                       QStringLiteral(", allValues: ") + QString::number(loaded.allValues.size()) +
                       QStringLiteral(", groupedByDate: {") + days.join(QStringLiteral(", ")) +
                       QStringLiteral("}, selectedDate: ") +
                       (loaded.selectedDate ? loaded.selectedDate->toString(Qt::ISODate) : QStringLiteral("null")) +
                       QStringLiteral(", hasMore: ") +
                       (loaded.hasMore ? QStringLiteral("true") : QStringLiteral("false")) +
                       QStringLiteral(", isCalendarVisible: ") +
                       (loaded.isCalendarVisible ? QStringLiteral("true") : QStringLiteral("false")) +
                       QStringLiteral(", scrollRequestId: ") + QString::number(loaded.scrollRequestId) +
                       QLatin1Char(')');
            },
            [](const PerformanceTimelineError& error) {
                return QStringLiteral("PerformanceTimelineError(message: ") + error.message + QLatin1Char(')');
            },
        },
        value());
}

} // namespace tovrin
