/*
 * Supplies the object names of the timeline's widgets, as fixed strings for parts that occur once
 * and as a prefix plus an ISO day or value id for repeated ones. The names are also used at run
 * time: PerformanceTimelineListWidget names each group with day() and finds it again by comparing
 * that name. Changing a format here is therefore consistent for the list, but breaks whoever has
 * the literal text written down.
 */
#pragma once

#include <QDate>
#include <QString>

namespace tovrin {

// The names the performance timeline gives its parts, so tests, scripts and accessibility tools can
// find them.
class PerformanceTimelineIds {
public:
    // There are only static members, so an instance would have no use.
    PerformanceTimelineIds() = delete;

    // The constants are wrapped in QLatin1String where they are applied, so they have to stay
    // within Latin-1.
    static constexpr const char* kScreen = "performanceTimelineScreen";
    static constexpr const char* kBody = "performanceTimelineBody";
    static constexpr const char* kAppBar = "performanceTimelineAppBar";
    static constexpr const char* kClose = "performanceTimelineClose";
    static constexpr const char* kTitle = "performanceTimelineTitle";
    static constexpr const char* kSubHeader = "performanceTimelineSubHeader";
    static constexpr const char* kSubHeaderName = "performanceTimelineParameterName";
    static constexpr const char* kChooseDate = "chooseDate";
    static constexpr const char* kLoading = "performanceTimelineLoading";
    static constexpr const char* kError = "performanceTimelineError";
    static constexpr const char* kEmpty = "noHistoryYet";
    static constexpr const char* kList = "performanceTimelineList";
    static constexpr const char* kMoreSpinner = "performanceTimelineMoreSpinner";
    static constexpr const char* kCalendar = "performanceCalendar";
    static constexpr const char* kCalendarTitle = "performanceCalendarTitle";
    static constexpr const char* kCalendarPrevious = "performanceCalendarPrevious";
    static constexpr const char* kCalendarNext = "performanceCalendarNext";
    static constexpr const char* kDeleteDialogContent = "deleteValueDialogContent";
    static constexpr const char* kDeleteConfirm = "deleteValueConfirm";

    // "performanceTimelineDay_2026-03-05": one day's group in the list.
    static QString day(const QDate& day) {
        // The ISO format does not depend on the locale, so a day gives the same name on every
        // system. An invalid date formats as empty text and would leave just the prefix.
        return QStringLiteral("performanceTimelineDay_") + day.toString(Qt::ISODate);
    }
    // "performanceDatePill_2026-03-05".
    static QString pill(const QDate& day) { return QStringLiteral("performanceDatePill_") + day.toString(Qt::ISODate); }
    // "performanceCalendarDay_2026-03-05": a day of the calendar's grid.
    static QString calendarDay(const QDate& day) {
        return QStringLiteral("performanceCalendarDay_") + day.toString(Qt::ISODate);
    }
    // "performanceTimelineEntry_<id>", "performanceTimelineDelete_<id>", "performanceTimelineUtc_<id>",
    // "performanceTimelineLtc_<id>", "performanceTimelineDescription_<id>".
    static QString entry(const QString& id) { return QStringLiteral("performanceTimelineEntry_") + id; }
    static QString deleteButton(const QString& id) { return QStringLiteral("performanceTimelineDelete_") + id; }
    static QString utcLine(const QString& id) { return QStringLiteral("performanceTimelineUtc_") + id; }
    // The suffix is Ltc although the method says local; searches by name depend on this spelling.
    static QString localLine(const QString& id) { return QStringLiteral("performanceTimelineLtc_") + id; }
    static QString description(const QString& id) { return QStringLiteral("performanceTimelineDescription_") + id; }
};

} // namespace tovrin
