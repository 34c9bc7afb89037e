/*
 * Turns instants, held as microseconds since 1970 plus a UTC-or-local flag, into calendar fields
 * and ISO text and back. Calendar input is range-checked before day arithmetic (UTC) or QDateTime
 * (local) turns it into a count. The way back goes through fields(), which the single-field
 * getters, the weekday and the text output share. The flag picks the zone used for display and
 * never shifts the count. Divisions of the count round towards minus infinity, so instants before
 * 1970 split correctly too.
 */
#include "core/util/date_time.h"

#include "core/error/exceptions.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <limits>

namespace tovrin {

namespace {

constexpr qint64 kMicrosPerMilli = 1000;
constexpr qint64 kMicrosPerSecond = 1000 * kMicrosPerMilli;
constexpr qint64 kMicrosPerDay = 86400 * kMicrosPerSecond;

// C++ division truncates towards zero, so the quotient is lowered by one when there is a remainder
// and the signs differ: -1 / 1000 gives 0, then -1.
qint64 floorDiv(qint64 a, qint64 b) {
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// For a positive b the result lies in 0 to b - 1, even for negative a: floorMod(-1, 1000) is -1 +
// 1000 = 999.
qint64 floorMod(qint64 a, qint64 b) {
    return a - floorDiv(a, b) * b;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
    // Years are counted from March here, so January and February belong to the year before. That
    // puts the leap day at the end of the year, where it shifts no other month.
    y -= m <= 2 ? 1 : 0;
    const qint64 era = floorDiv(y, 400);
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year, from 0. The 153/5 formula yields the days before each month: 0
    // for March, 31 for April, 61 for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 Gregorian years have 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01.
    // For 2026-03-05: 5 * 146097 + 9500 - 719468 = 20517.
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

// Undoes daysFromCivil in the same March-based count. Day 0 becomes 719468, which is era 4,
// year-of-era 369 and day-of-year 306; that is month index 10, so January, and the year goes up
// from 1969 to 1970.
void civilFromDays(qint64 z, int& year, int& month, int& day) {
    z += 719468;
    const qint64 era = floorDiv(z, 146097);
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 y = static_cast<qint64>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(y + (m <= 2 ? 1 : 0));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

bool isLeapYear(qint64 y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(qint64 year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

void checkFields(int year, int month, int day, int hour, int minute, int second, int millisecond, int microsecond) {
    // The month test must stand before daysInMonth, which indexes its table with month - 1. The
    // year bounds also keep the instant inside qint64: some 273,790 years from 1970 are about
    // 8.64e18 microseconds, under the limit of about 9.22e18.
    const bool ok = year >= -271820 && year <= 275759 && month >= 1 && month <= 12 && day >= 1 &&
                    day <= daysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 &&
                    second >= 0 && second <= 59 && millisecond >= 0 && millisecond <= 999 && microsecond >= 0 &&
                    microsecond <= 999;
    if (!ok) {
        throw FormatException(QStringLiteral("Date-time fields out of range: %1-%2-%3 %4:%5:%6.%7%8")
                                  .arg(year)
                                  .arg(month)
                                  .arg(day)
                                  .arg(hour)
                                  .arg(minute)
                                  .arg(second)
                                  .arg(millisecond)
                                  .arg(microsecond));
    }
}

// Expects fields already checked, since month and day are cast to unsigned. The 60LL factors make
// the sum 64-bit before it is scaled to microseconds.
qint64 utcMicros(int year, int month, int day, int hour, int minute, int second, qint64 microsOfSecond) {
    const qint64 days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return days * kMicrosPerDay + ((hour * 60LL + minute) * 60LL + second) * kMicrosPerSecond + microsOfSecond;
}

// QDateTime holds only milliseconds, so it resolves the zone for the whole second and the fraction
// is added afterwards, keeping all six digits.
qint64 localMicros(int year, int month, int day, int hour, int minute, int second, qint64 microsOfSecond) {
    const QDateTime local(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
    return local.toMSecsSinceEpoch() * kMicrosPerMilli + microsOfSecond;
}

QString pad(qint64 value, int width) {
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

// Years beyond four digits get a sign and six digits, so 12026 becomes "+012026", while -5 becomes
// "-0005".
QString yearText(int year) {
    if (year >= 0 && year <= 9999) {
        return pad(year, 4);
    }
    if (year < 0 && year >= -9999) {
        return QStringLiteral("-") + pad(-static_cast<qint64>(year), 4);
    }
    return (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
           pad(year < 0 ? -static_cast<qint64>(year) : year, 6);
}

} // namespace

DateTime DateTime::fromMicrosecondsSinceEpoch(qint64 microseconds, bool isUtc) {
    return DateTime(microseconds, isUtc);
}

DateTime DateTime::fromMillisecondsSinceEpoch(qint64 milliseconds, bool isUtc) {
    return DateTime(milliseconds * kMicrosPerMilli, isUtc);
}

DateTime DateTime::fromSecondsSinceEpoch(qint64 seconds, bool isUtc) {
    return DateTime(seconds * kMicrosPerSecond, isUtc);
}

DateTime DateTime::utc(int year, int month, int day, int hour, int minute, int second, int millisecond,
                       int microsecond) {
    checkFields(year, month, day, hour, minute, second, millisecond, microsecond);
    return DateTime(utcMicros(year, month, day, hour, minute, second, millisecond * kMicrosPerMilli + microsecond),
                    true);
}

DateTime DateTime::local(int year, int month, int day, int hour, int minute, int second, int millisecond,
                         int microsecond) {
    checkFields(year, month, day, hour, minute, second, millisecond, microsecond);
    return DateTime(localMicros(year, month, day, hour, minute, second, millisecond * kMicrosPerMilli + microsecond),
                    false);
}

// The result has whole milliseconds. A value in a fixed offset or a named zone keeps its instant
// but is flagged as UTC, as its own zone has no place here.
DateTime DateTime::fromQDateTime(const QDateTime& value) {
    return DateTime(value.toMSecsSinceEpoch() * kMicrosPerMilli, value.timeSpec() != Qt::LocalTime);
}

// Microseconds below the millisecond are dropped, rounding down, so a trip through QDateTime and
// back can lose up to 999 of them.
QDateTime DateTime::toQDateTime() const {
    const qint64 ms = millisecondsSinceEpoch();
    return m_isUtc ? QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
                   : QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

qint64 DateTime::millisecondsSinceEpoch() const {
    return floorDiv(m_micros, kMicrosPerMilli);
}

qint64 DateTime::secondsSinceEpoch() const {
    return floorDiv(m_micros, kMicrosPerSecond);
}

DateTime::Fields DateTime::fields() const {
    Fields f{};
    const int subMilli = static_cast<int>(floorMod(m_micros, kMicrosPerMilli));
    if (m_isUtc) {
        const qint64 days = floorDiv(m_micros, kMicrosPerDay);
        const qint64 microsOfDay = m_micros - days * kMicrosPerDay;
        civilFromDays(days, f.year, f.month, f.day);
        const qint64 secondsOfDay = microsOfDay / kMicrosPerSecond;
        f.hour = static_cast<int>(secondsOfDay / 3600);
        f.minute = static_cast<int>(secondsOfDay / 60 % 60);
        f.second = static_cast<int>(secondsOfDay % 60);
        f.millisecond = static_cast<int>(microsOfDay % kMicrosPerSecond / kMicrosPerMilli);
    } else {
        // Reading the system's zone costs a look at its file; the log stamps many lines within one
        // second, so the fields of the last second seen are kept (zone offsets are whole seconds).
        struct LastSecond {
            // No instant can match this start value, because a microsecond count divided by a
            // million never gets that low; the first call therefore fills the cache.
            qint64 second = std::numeric_limits<qint64>::min();
            Fields fields{};
        };
        // One cache per thread, so logging from several threads needs no lock here.
        thread_local LastSecond last;
        const qint64 second = floorDiv(m_micros, kMicrosPerSecond);
        if (last.second != second) {
            const QDateTime local = QDateTime::fromSecsSinceEpoch(second, Qt::LocalTime);
            const QDate date = local.date();
            const QTime time = local.time();
            last.fields =
                Fields{date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second(), 0, 0};
            last.second = second;
        }
        // The cached fields carry a zero fraction, which is filled in for this instant. At -1
        // microsecond the second is -1 and both the millisecond and the microsecond are 999.
        f = last.fields;
        f.millisecond = static_cast<int>(floorMod(m_micros, kMicrosPerSecond) / kMicrosPerMilli);
    }
    f.microsecond = subMilli;
    return f;
}

// Each of these getters works out the full set of fields; code that needs several should call
// fields() once.
int DateTime::year() const {
    return fields().year;
}
int DateTime::month() const {
    return fields().month;
}
int DateTime::day() const {
    return fields().day;
}
int DateTime::hour() const {
    return fields().hour;
}
int DateTime::minute() const {
    return fields().minute;
}
int DateTime::second() const {
    return fields().second;
}
int DateTime::millisecond() const {
    return fields().millisecond;
}
int DateTime::microsecond() const {
    return fields().microsecond;
}

int DateTime::weekday() const {
    const Fields f = fields();
    // Counts days from the calendar date in the value's own zone, so a local value gets its local
    // weekday. For 2026-03-05: (20517 + 3) mod 7 is 3, plus 1 gives 4, Thursday.
    const qint64 days = daysFromCivil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
    // 1970-01-01 was a Thursday (4).
    return static_cast<int>(floorMod(days + 3, 7)) + 1;
}

int DateTime::compareTo(const DateTime& other) const {
    return m_micros < other.m_micros ? -1 : (m_micros > other.m_micros ? 1 : 0);
}

QString DateTime::toIso8601String() const {
    const Fields f = fields();
    if (f.year >= 0 && f.year <= 9999) {
        // The common case written digit by digit: the log stamps every line with it.
        char text[32];
        // The longest text is 27 characters, so the buffer holds it. No terminator is written, as
        // the length is passed to fromLatin1.
        char* out = text;
        // Fills the digits from right to left with leading zeros, then moves on by the width:
        // put(7, 2) writes "07".
        const auto put = [&out](int value, int width) {
            for (int i = width - 1; i >= 0; --i) {
                out[i] = static_cast<char>('0' + value % 10);
                value /= 10;
            }
            out += width;
        };
        put(f.year, 4);
        *out++ = '-';
        put(f.month, 2);
        *out++ = '-';
        put(f.day, 2);
        *out++ = 'T';
        put(f.hour, 2);
        *out++ = ':';
        put(f.minute, 2);
        *out++ = ':';
        put(f.second, 2);
        *out++ = '.';
        put(f.millisecond, 3);
        if (f.microsecond != 0) {
            put(f.microsecond, 3);
        }
        if (m_isUtc) {
            *out++ = 'Z';
        }
        return QString::fromLatin1(text, out - text);
    }
    QString text = yearText(f.year) + QLatin1Char('-') + pad(f.month, 2) + QLatin1Char('-') + pad(f.day, 2) +
                   QLatin1Char('T') + pad(f.hour, 2) + QLatin1Char(':') + pad(f.minute, 2) + QLatin1Char(':') +
                   pad(f.second, 2) + QLatin1Char('.') + pad(f.millisecond, 3);
    if (f.microsecond != 0) {
        text += pad(f.microsecond, 3);
    }
    if (m_isUtc) {
        text += QLatin1Char('Z');
    }
    return text;
}

QString DateTime::toString() const {
    QString text = toIso8601String();
    text[text.indexOf(QLatin1Char('T'))] = QLatin1Char(' ');
    return text;
}

std::optional<DateTime> DateTime::tryParse(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    // Groups that took no part in the match count as 0, so a date alone means midnight.
    const auto number = [&m](int group) { return m.captured(group).isEmpty() ? 0 : m.captured(group).toInt(); };
    const int year = number(1);
    const int month = number(2);
    const int day = number(3);
    const int hour = number(4);
    const int minute = number(5);
    const int second = number(6);

    // Fraction of a second: the first six digits count, further digits are dropped.
    qint64 microsOfSecond = 0;
    const QString fraction = m.captured(7);
    if (!fraction.isEmpty()) {
        // Padding on the right makes the digits microseconds: ".25" becomes "250000", a quarter of
        // a second.
        const QString six = (fraction.left(6) + QStringLiteral("000000")).left(6);
        microsOfSecond = six.toLongLong();
    }

    // The pattern checks digits only, so 2026-02-30 is turned away here. The time fields need no
    // lower bound, as their groups cannot hold a sign.
    const bool ok = year >= -271820 && year <= 275759 && month >= 1 && month <= 12 && day >= 1 &&
                    day <= daysInMonth(year, month) && hour <= 23 && minute <= 59 && second <= 59;
    if (!ok) {
        return std::nullopt;
    }

    const QString zone = m.captured(8);
    if (zone.isEmpty()) {
        return DateTime(localMicros(year, month, day, hour, minute, second, microsOfSecond), false);
    }
    qint64 micros = utcMicros(year, month, day, hour, minute, second, microsOfSecond);
    // Group 9 is the sign of an offset and stays empty for "Z", whose fields are already UTC.
    if (!m.captured(9).isEmpty()) {
        const int offsetHours = number(10);
        const int offsetMinutes = number(11);
        if (offsetHours > 23 || offsetMinutes > 59) {
            return std::nullopt;
        }
        // "09:41:07+02:00" loses 7200 seconds and becomes 07:41:07 UTC; "-03:30" adds 12600
        // seconds.
        const qint64 offset = (offsetHours * 60LL + offsetMinutes) * 60LL * kMicrosPerSecond;
        // "+02:00" means the local time is ahead of UTC, so UTC is earlier.
        micros += m.captured(9) == QLatin1String("-") ? offset : -offset;
    }
    return DateTime(micros, true);
}

DateTime DateTime::parse(const QString& text) {
    if (auto value = tryParse(text)) {
        return *value;
    }
    throw FormatException(QStringLiteral("Invalid date format: %1").arg(text));
}

} // namespace tovrin
