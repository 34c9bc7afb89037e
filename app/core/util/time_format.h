#pragma once

#include "core/util/date_time.h"

#include <QString>

namespace tovrin {

// Whether times are written with a 24-hour clock, as the platform asks.
struct TimeFormatContext {
    bool use24HourClock = true;

    static TimeFormatContext fromSystemLocale();
    // From a Qt time format: an AM/PM marker ("AP", "ap", "A", "a") outside quoted text means 12-hour.
    static TimeFormatContext fromTimeFormat(const QString& qtTimeFormat);
};

// "13 Dec 2026, 14:05" or "13 Dec 2026, 2:05 PM"; with seconds "…14:05:09" or "…2:05:09 PM".
// English names whatever the system locale, as the rest of the program's text. The value is written
// in its own zone (UTC or local), never converted.
QString formatDateTime(const TimeFormatContext& context, const DateTime& time, bool showSeconds = false);

// "13 Dec 2026": the day in the value's own zone (UTC or local), never converted.
QString formatDate(const DateTime& time);

// "14:05:09" or "2:05:09 PM".
QString formatTime(const TimeFormatContext& context, const DateTime& time);

} // namespace tovrin
