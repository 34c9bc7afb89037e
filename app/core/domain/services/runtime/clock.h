#pragma once

#include "core/util/date_time.h"

namespace tovrin {

// The program's source of "now" for anything that is stored or sent.
class Clock {
public:
    virtual ~Clock() = default;
    virtual DateTime now() = 0;
    // Folds in a time (epoch milliseconds) seen from another device. Only a logical clock moves on it;
    // the others ignore it.
    virtual void merge(qint64 remoteMs) { Q_UNUSED(remoteMs); }
};

} // namespace tovrin
