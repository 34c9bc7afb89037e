#pragma once

#include <QString>

namespace tovrin::test {

// Row ids are 26 characters long, like the ULIDs the application makes.
inline constexpr int kIdLength = 26;

// An id of the length of a ULID made of one repeated character: 'p' → "pppp…p" (26).
inline QString ulid(char c) {
    return QString(kIdLength, QLatin1Char(c));
}

// A readable id of the length of a ULID: the stem, filled up on the right: ("n1", 'z') → "n1zz…z".
inline QString paddedId(const QString& stem, char fill = '0') {
    return stem.leftJustified(kIdLength, QLatin1Char(fill));
}

// The n-th id of a kind, of the length of a ULID: ("c", 42) → "c000…0042". Ids of one prefix sort
// in number order.
inline QString numberedId(const QString& prefix, qint64 number) {
    return prefix + QStringLiteral("%1").arg(number, kIdLength - static_cast<int>(prefix.size()), 10, QLatin1Char('0'));
}

inline QString numberedId(char kind, qint64 number) {
    return numberedId(QString(QLatin1Char(kind)), number);
}

} // namespace tovrin::test
