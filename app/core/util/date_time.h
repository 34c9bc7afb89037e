#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace tovrin {

// A point in time with microsecond precision and a flag saying whether it is shown as UTC or as
// local time. Two values are equal when both the instant and the flag are equal; compareTo,
// isBefore and isAfter look at the instant only.
class DateTime {
public:
    using Duration = std::chrono::microseconds;

    DateTime() = default; // the epoch, in UTC

    static DateTime fromMicrosecondsSinceEpoch(qint64 microseconds, bool isUtc = false);
    static DateTime fromMillisecondsSinceEpoch(qint64 milliseconds, bool isUtc = false);
    static DateTime fromSecondsSinceEpoch(qint64 seconds, bool isUtc = false);

    // From calendar fields, read in UTC or in the system's time zone. Fields must be in range.
    static DateTime utc(int year, int month = 1, int day = 1, int hour = 0, int minute = 0, int second = 0,
                        int millisecond = 0, int microsecond = 0);
    static DateTime local(int year, int month = 1, int day = 1, int hour = 0, int minute = 0, int second = 0,
                          int millisecond = 0, int microsecond = 0);

    static DateTime fromQDateTime(const QDateTime& value);

    // ISO-8601 text: "2026-03-05", "2026-03-05T09:41:07.254811Z", "2026-03-05 09:41:07.254",
    // "2026-03-05T09:41:07+02:00", compact "20260305T094107". A zone ("Z" or an offset) gives a UTC
    // value; without one the text is a local time. Bad text raises FormatException.
    static DateTime parse(const QString& text);
    static std::optional<DateTime> tryParse(const QString& text);

    qint64 microsecondsSinceEpoch() const { return m_micros; }
    qint64 millisecondsSinceEpoch() const; // rounded towards minus infinity
    qint64 secondsSinceEpoch() const;      // rounded towards minus infinity
    bool isUtc() const { return m_isUtc; }

    DateTime toUtc() const { return DateTime(m_micros, true); }
    DateTime toLocal() const { return DateTime(m_micros, false); }
    QDateTime toQDateTime() const;

    // Calendar fields in this value's own zone (UTC or local).
    int year() const;
    int month() const;
    int day() const;
    int hour() const;
    int minute() const;
    int second() const;
    int millisecond() const;
    int microsecond() const;
    int weekday() const; // 1 = Monday … 7 = Sunday

    // "2026-03-05T09:41:07.254" plus three more digits only when the microseconds are non-zero,
    // plus "Z" for UTC.
    QString toIso8601String() const;
    // The same with a space instead of "T".
    QString toString() const;

    DateTime add(Duration duration) const { return DateTime(m_micros + duration.count(), m_isUtc); }
    DateTime subtract(Duration duration) const { return DateTime(m_micros - duration.count(), m_isUtc); }
    Duration difference(const DateTime& other) const { return Duration(m_micros - other.m_micros); }

    int compareTo(const DateTime& other) const;
    bool isBefore(const DateTime& other) const { return m_micros < other.m_micros; }
    bool isAfter(const DateTime& other) const { return m_micros > other.m_micros; }
    bool isAtSameMomentAs(const DateTime& other) const { return m_micros == other.m_micros; }

    bool operator==(const DateTime& other) const = default;

    struct Fields {
        int year, month, day, hour, minute, second, millisecond, microsecond;
    };
    Fields fields() const;

private:
    DateTime(qint64 micros, bool isUtc) : m_micros(micros), m_isUtc(isUtc) {}

    qint64 m_micros = 0;
    bool m_isUtc = true;
};

} // namespace tovrin
