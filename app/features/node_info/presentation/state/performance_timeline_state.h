#pragma once

#include "core/presentation/state/variant_state.h"
#include "features/node_info/domain/entities/performance_value.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

namespace tovrin {

// The values of one calendar day (a local date), newest first.
struct PerformanceTimelineDay {
    QDate day;
    QList<PerformanceValue> values;

    bool operator==(const PerformanceTimelineDay&) const = default;
};

struct PerformanceTimelineInitial {
    bool operator==(const PerformanceTimelineInitial&) const = default;
};
struct PerformanceTimelineLoading {
    bool operator==(const PerformanceTimelineLoading&) const = default;
};
// Every value of the parameter (newest first) and the shown window of them grouped by day, newest day
// first. The number of values shown is the sum of the days' list lengths.
struct PerformanceTimelineLoaded {
    QString parameterName;
    QList<PerformanceValue> allValues;
    QList<PerformanceTimelineDay> groupedByDate;
    // The day last chosen in the calendar; none after a load.
    std::optional<QDate> selectedDate;
    bool hasMore = false;
    bool isCalendarVisible = false;
    // Raised by one for every accepted day choice; the view scrolls to the selected day when it grows.
    int scrollRequestId = 0;

    // The parameter's name stays as loaded.
    struct Changes {
        std::optional<QList<PerformanceValue>> allValues;
        std::optional<QList<PerformanceTimelineDay>> groupedByDate;
        std::optional<QDate> selectedDate;
        std::optional<bool> hasMore;
        std::optional<bool> isCalendarVisible;
        std::optional<int> scrollRequestId;
    };
    PerformanceTimelineLoaded copyWith(const Changes& changes) const;

    int shownCount() const;

    bool operator==(const PerformanceTimelineLoaded&) const = default;
};
struct PerformanceTimelineError {
    QString message;
    bool operator==(const PerformanceTimelineError&) const = default;
};

// The state of the performance timeline of one parameter.
class PerformanceTimelineState : public VariantState<PerformanceTimelineInitial, PerformanceTimelineLoading,
                                                     PerformanceTimelineLoaded, PerformanceTimelineError> {
public:
    using VariantState::VariantState;

    QString toString() const;
};

} // namespace tovrin
