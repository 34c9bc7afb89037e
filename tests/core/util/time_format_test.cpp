/*
 * Checks how date-times are written for display under a 24-hour or a 12-hour clock, and how that
 * choice is read from a time format pattern. One parameterised test runs each table row twice,
 * with the same fields as a UTC and as a local value, and expects the same texts both times. A
 * separate test feeds patterns to the context that the formatting functions receive.
 */
#include "core/util/date_time.h"
#include "core/util/time_format.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovrin {
namespace {

struct Moment {
    int year, month, day, hour, minute, second;
};

// One row of the table: a moment, the clock setting and the three texts expected for it. The label
// also serves as the test's name suffix, so it must be unique and hold just letters, digits and
// underscores.
struct FormatCase {
    const char* label;
    Moment moment;
    bool use24HourClock;
    const char* dateTime;
    const char* dateTimeWithSeconds;
    const char* time;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label for a row
// instead of its raw bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.label;
}

class TimeFormatTest : public ::testing::TestWithParam<FormatCase> {};

// The same calendar fields in UTC and in local time must read the same: the value is never converted.
TEST_P(TimeFormatTest, FormatsFieldsOfTheValuesOwnZone) {
    const FormatCase& c = GetParam();
    const Moment& m = c.moment;
    // The setting changes more than the marker: hour 14 reads 14:05 or 2:05 PM, and midnight 00:00
    // or 12:00 AM. Hours are padded to two digits on the 24-hour clock alone.
    const TimeFormatContext context{c.use24HourClock};
    for (const DateTime& time : {DateTime::utc(m.year, m.month, m.day, m.hour, m.minute, m.second),
                                 DateTime::local(m.year, m.month, m.day, m.hour, m.minute, m.second)}) {
        SCOPED_TRACE(time.isUtc() ? "utc" : "local");
        EXPECT_EQ(formatDateTime(context, time), QString::fromUtf8(c.dateTime));
        // Seconds are optional in the date-time text and off by default, while formatTime() below
        // writes them without being asked.
        EXPECT_EQ(formatDateTime(context, time, true), QString::fromUtf8(c.dateTimeWithSeconds));
        EXPECT_EQ(formatTime(context, time), QString::fromUtf8(c.time));
        // The date alone is the date-time's text up to its comma.
        EXPECT_EQ(formatDate(time), QString::fromUtf8(c.dateTime).section(QLatin1Char(','), 0, 0));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, TimeFormatTest, ::testing::Values(
    FormatCase{"afternoon_24h", {2026, 12, 13, 14, 5, 9}, true,
               "13 Dec 2026, 14:05", "13 Dec 2026, 14:05:09", "14:05:09"},
    FormatCase{"afternoon_12h", {2026, 12, 13, 14, 5, 9}, false,
               "13 Dec 2026, 2:05 PM", "13 Dec 2026, 2:05:09 PM", "2:05:09 PM"},
    FormatCase{"midnight_24h", {2026, 1, 1, 0, 0, 0}, true,
               "01 Jan 2026, 00:00", "01 Jan 2026, 00:00:00", "00:00:00"},
    FormatCase{"midnight_12h", {2026, 1, 1, 0, 0, 0}, false,
               "01 Jan 2026, 12:00 AM", "01 Jan 2026, 12:00:00 AM", "12:00:00 AM"},
    FormatCase{"noon_12h", {2025, 6, 30, 12, 30, 0}, false,
               "30 Jun 2025, 12:30 PM", "30 Jun 2025, 12:30:00 PM", "12:30:00 PM"},
    FormatCase{"morning_12h", {2024, 2, 29, 9, 7, 3}, false,
               "29 Feb 2024, 9:07 AM", "29 Feb 2024, 9:07:03 AM", "9:07:03 AM"},
    FormatCase{"last_second_12h", {1999, 5, 9, 23, 59, 59}, false,
               "09 May 1999, 11:59 PM", "09 May 1999, 11:59:59 PM", "11:59:59 PM"},
    FormatCase{"early_year_24h", {987, 9, 4, 8, 1, 2}, true,
               "04 Sep 0987, 08:01", "04 Sep 0987, 08:01:02", "08:01:02"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });
// clang-format on

TEST(TimeFormatContextTest, TwelveHourClockWhenTheFormatHasAnAmPmMarker) {
    struct Case {
        const char* format;
        bool use24HourClock;
    };
    // The marker counts in either case, as one letter or two, and before or after the time.
    // Letters inside quotes are literal text: the "a" in 'tarde' must not switch the clock to 12
    // hours.
    const std::vector<Case> cases = {
        {"h:mm AP", false}, {"h:mm ap", false},    {"a h:mm", false},
        {"HH:mm", true},    {"HH:mm 'Uhr'", true}, {"HH.mm 'tarde'", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(TimeFormatContext::fromTimeFormat(QString::fromUtf8(c.format)).use24HourClock, c.use24HourClock);
    }
}

} // namespace
} // namespace tovrin
