/*
 * Checks a date-time value through its text forms, its calendar fields and its counts since the
 * epoch. Most cases go in a circle: text is parsed, the result is compared with a value built from
 * fields by utc() or local(), and the value is written out as text again. A value carries its
 * kind, UTC or local, beside its instant, and equality looks at both. Expected local values are
 * built or read as local fields, so no expected text names the machine's own offset.
 */
#include "core/error/exceptions.h"
#include "core/util/date_time.h"
#include "support/qstring_printers.h"

#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(DateTimeTest, UtcTextRoundTripsWithMicroseconds) {
    const DateTime value = DateTime::parse(QStringLiteral("2026-03-05T09:41:07.254811Z"));
    EXPECT_TRUE(value.isUtc());
    // The six fraction digits fill two fields: .254811 is 254 milliseconds and 811 microseconds.
    EXPECT_EQ(value, DateTime::utc(2026, 3, 5, 9, 41, 7, 254, 811));
    EXPECT_EQ(value.toIso8601String(), QStringLiteral("2026-03-05T09:41:07.254811Z"));
}

TEST(DateTimeTest, LocalTextRoundTripsAsLocalTime) {
    const DateTime value = DateTime::parse(QStringLiteral("2026-03-05T09:41:07.254"));
    EXPECT_FALSE(value.isUtc());
    EXPECT_EQ(value.hour(), 9);
    EXPECT_EQ(value.millisecond(), 254);
    // Local text ends without a zone mark, and that absence is what makes it parse as local again.
    EXPECT_EQ(value.toIso8601String(), QStringLiteral("2026-03-05T09:41:07.254"));
    EXPECT_EQ(value, DateTime::local(2026, 3, 5, 9, 41, 7, 254));
}

TEST(DateTimeTest, OffsetsGiveTheSameInstantInUtc) {
    struct Case {
        const char* text;
        const char* utc;
    };
    // The offset is taken away to reach UTC: 09:41 at +02:00 is 07:41, 09:41 at -0530 is 15:11,
    // and 01:00 at +02 falls on the day before. A seventh fraction digit is cut, not rounded:
    // .1234567 becomes .123456.
    const Case cases[] = {
        {"2026-03-05T09:41:07.254+02:00", "2026-03-05T07:41:07.254Z"},
        {"2026-03-05T09:41:07.254-0530", "2026-03-05T15:11:07.254Z"},
        {"2026-03-05T01:00:00+02", "2026-03-04T23:00:00.000Z"},
        {"2026-03-05 09:41:07z", "2026-03-05T09:41:07.000Z"},
        {"20260305T094107Z", "2026-03-05T09:41:07.000Z"},
        {"2026-03-05T09:41:07.1234567Z", "2026-03-05T09:41:07.123456Z"},
        {"2024-02-29T00:00Z", "2024-02-29T00:00:00.000Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const DateTime value = DateTime::parse(QString::fromLatin1(c.text));
        EXPECT_TRUE(value.isUtc());
        EXPECT_EQ(value.toIso8601String(), QString::fromLatin1(c.utc));
    }
}

TEST(DateTimeTest, DateOnlyTextIsLocalMidnight) {
    const DateTime value = DateTime::parse(QStringLiteral("2026-12-13"));
    EXPECT_FALSE(value.isUtc());
    EXPECT_EQ(value.toIso8601String(), QStringLiteral("2026-12-13T00:00:00.000"));
}

TEST(DateTimeTest, BadTextIsRefused) {
    // Several are one step past a limit: month 13, hour 24, minute 60, an offset of 24 hours, and
    // 29 February in 2023, which is no leap year.
    const char* bad[] = {"",
                         "2026",
                         "2026-13-01",
                         "2026-02-30",
                         "2023-02-29",
                         "2026-03-05T24:00:00",
                         "2026-03-05T09:60",
                         "2026-03-05T09:41:07+24:00",
                         "2026-03-05X09:41",
                         "yesterday",
                         "2026-03-05T09:41:07.254Z trailing"};
    // Both ways of parsing must agree: tryParse() gives an empty optional where parse() throws.
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(DateTime::tryParse(QString::fromLatin1(text)).has_value());
        EXPECT_THROW(DateTime::parse(QString::fromLatin1(text)), FormatException);
    }
}

TEST(DateTimeTest, WriterPrintsMicrosecondsOnlyWhenPresentAndPadsYears) {
    EXPECT_EQ(DateTime::utc(2026, 1, 2, 3, 4, 5, 6).toIso8601String(), QStringLiteral("2026-01-02T03:04:05.006Z"));
    EXPECT_EQ(DateTime::utc(2026, 1, 2, 3, 4, 5, 6, 7).toIso8601String(),
              QStringLiteral("2026-01-02T03:04:05.006007Z"));
    // Years are padded to four digits; one past 9999 takes a sign and six digits.
    EXPECT_EQ(DateTime::utc(33, 1, 1).toIso8601String(), QStringLiteral("0033-01-01T00:00:00.000Z"));
    EXPECT_EQ(DateTime::utc(12345, 1, 1).toIso8601String(), QStringLiteral("+012345-01-01T00:00:00.000Z"));
    EXPECT_EQ(DateTime::utc(2024, 3, 5, 14, 7, 9).toString(), QStringLiteral("2024-03-05 14:07:09.000Z"));
}

TEST(DateTimeTest, InstantsBeforeTheEpochFloorTowardsMinusInfinity) {
    const DateTime value = DateTime::fromMicrosecondsSinceEpoch(-1, true);
    // Dividing -1 microsecond with truncation would give 0 here, the epoch itself; flooring gives
    // -1 for both units.
    EXPECT_EQ(value.millisecondsSinceEpoch(), -1);
    EXPECT_EQ(value.secondsSinceEpoch(), -1);
    EXPECT_EQ(value.toIso8601String(), QStringLiteral("1969-12-31T23:59:59.999999Z"));
    EXPECT_EQ(DateTime::parse(value.toIso8601String()), value);
}

TEST(DateTimeTest, UtcAndLocalFormsShareTheInstantButAreNotEqual) {
    const DateTime utc = DateTime::fromMillisecondsSinceEpoch(1'772'703'667'254, true);
    const DateTime local = utc.toLocal();
    EXPECT_TRUE(utc.isAtSameMomentAs(local));
    EXPECT_NE(utc, local);
    // compareTo() looks at the instant alone, so it can return 0 for two values that are not
    // equal.
    EXPECT_EQ(utc.compareTo(local), 0);
    EXPECT_EQ(DateTime::parse(local.toIso8601String()), local);
    EXPECT_EQ(local.toUtc(), utc);
}

TEST(DateTimeTest, ArithmeticAndWeekday) {
    const DateTime start = DateTime::utc(2026, 12, 31, 23, 59, 59);
    const DateTime next = start.add(std::chrono::seconds(1));
    EXPECT_EQ(next, DateTime::utc(2027, 1, 1));
    EXPECT_EQ(next.difference(start), std::chrono::seconds(1));
    EXPECT_TRUE(start.isBefore(next));
    EXPECT_EQ(DateTime::utc(2026, 12, 14).weekday(), 1); // a Monday
    EXPECT_EQ(DateTime::utc(1970, 1, 1).weekday(), 4);
}

TEST(DateTimeTest, CalendarFieldsOutOfRangeAreRefused) {
    // 2026 is no leap year; the day is refused, not rolled over to 1 March.
    EXPECT_THROW(DateTime::utc(2026, 2, 29), FormatException);
    EXPECT_THROW(DateTime::local(2026, 1, 1, 24), FormatException);
}

} // namespace
} // namespace tovrin
