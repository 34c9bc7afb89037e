#pragma once

#include <QString>

namespace tovrin::test {

// An id of the length of a ULID made of one repeated character: 'p' → "pppp…p" (26).
inline QString ulid(char c) {
    return QString(26, QLatin1Char(c));
}

} // namespace tovrin::test
