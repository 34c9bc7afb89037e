#pragma once

#include "core/util/date_time.h"

namespace tovrin {

// The program's source of "now" for anything that is stored or sent.
class Clock {
public:
    virtual ~Clock() = default;
    virtual DateTime now() = 0;
};

} // namespace tovrin
