#pragma once

#include <QString>

#include <map>

namespace tovrin {

// A vector clock: origin device id -> highest local index held.
using SyncVclock = std::map<QString, qint64>;

} // namespace tovrin
