/*
 * Writes a DateTime as English display text: a two-digit day, a fixed month abbreviation, a
 * four-digit year and a clock in 12- or 24-hour style. The context carries only the clock style,
 * worked out from a Qt time format and passed in by the caller. Full date-times and bare times
 * share one clock routine, so both follow the same rules for hours and markers.
 */
#include "core/util/time_format.h"

#include "core/util/number_format.h"

#include <QLocale>

#include <array>
#include <cstdlib>

namespace tovrin {

namespace {

// Indexed by month minus one, so the entries must stay in calendar order.
constexpr std::array<QLatin1String, 12> kMonthAbbreviations = {
    QLatin1String("Jan"), QLatin1String("Feb"), QLatin1String("Mar"), QLatin1String("Apr"),
    QLatin1String("May"), QLatin1String("Jun"), QLatin1String("Jul"), QLatin1String("Aug"),
    QLatin1String("Sep"), QLatin1String("Oct"), QLatin1String("Nov"), QLatin1String("Dec"),
};

QString fourDigitYear(int year) {
    // The sign is added after padding, so -44 becomes "-0044". A year above 9999 keeps all its
    // digits.
    const QString digits = QString::number(std::abs(year)).rightJustified(4, QLatin1Char('0'));
    return year < 0 ? QLatin1Char('-') + digits : digits;
}

QString clockText(bool use24HourClock, const DateTime::Fields& fields, bool showSeconds) {
    const QString seconds = showSeconds ? QLatin1Char(':') + twoDigits(fields.second) : QString();
    if (use24HourClock) {
        return twoDigits(fields.hour) + QLatin1Char(':') + twoDigits(fields.minute) + seconds;
    }
    // Hours 0 and 12 both leave remainder 0 and are written as 12: 0 gives 12 AM, 12 gives 12 PM
    // and 13 gives 1 PM.
    const int hour12 = fields.hour % 12 == 0 ? 12 : fields.hour % 12;
    const QLatin1String marker = fields.hour < 12 ? QLatin1String("AM") : QLatin1String("PM");
    return QString::number(hour12) + QLatin1Char(':') + twoDigits(fields.minute) + seconds + QLatin1Char(' ') + marker;
}

} // namespace

TimeFormatContext TimeFormatContext::fromSystemLocale() {
    return fromTimeFormat(QLocale::system().timeFormat(QLocale::ShortFormat));
}

TimeFormatContext TimeFormatContext::fromTimeFormat(const QString& qtTimeFormat) {
    bool quoted = false;
    for (const QChar c : qtTimeFormat) {
        if (c == QLatin1Char('\'')) {
            // A doubled quote, Qt's way to write a literal one, flips the flag twice and leaves it
            // as it was.
            quoted = !quoted;
        } else if (!quoted && (c == QLatin1Char('a') || c == QLatin1Char('A'))) {
            return TimeFormatContext{false};
        }
    }
    return TimeFormatContext{true};
}

QString formatDateTime(const TimeFormatContext& context, const DateTime& time, bool showSeconds) {
    const DateTime::Fields fields = time.fields();
    // The subscript is not checked, so the month must be 1 to 12.
    return twoDigits(fields.day) + QLatin1Char(' ') + kMonthAbbreviations[static_cast<std::size_t>(fields.month - 1)] +
           QLatin1Char(' ') + fourDigitYear(fields.year) + QLatin1String(", ") +
           clockText(context.use24HourClock, fields, showSeconds);
}

QString formatDate(const DateTime& time) {
    const DateTime::Fields fields = time.fields();
    return twoDigits(fields.day) + QLatin1Char(' ') + kMonthAbbreviations[static_cast<std::size_t>(fields.month - 1)] +
           QLatin1Char(' ') + fourDigitYear(fields.year);
}

QString formatTime(const TimeFormatContext& context, const DateTime& time) {
    return clockText(context.use24HourClock, time.fields(), true);
}

} // namespace tovrin
