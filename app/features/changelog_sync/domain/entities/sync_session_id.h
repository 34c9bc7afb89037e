#pragma once

#include "core/util/date_time.h"

#include <QString>

namespace tovrin {

class SecureRandom;

// The "session_id" of a sync request: the last six base-36 digits of the time in microseconds, "-",
// and a random number below 1,048,575 in base 36. Unique enough to tell one run's answers from another's.
class SyncSessionId {
public:
    static constexpr quint32 kRandomBound = 1048575;

    static QString generate(const DateTime& now, SecureRandom& random);
    // The same from a drawn number (taken modulo kRandomBound).
    static QString format(const DateTime& now, quint32 drawn);
};

} // namespace tovrin
