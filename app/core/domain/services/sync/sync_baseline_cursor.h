#pragma once

#include "core/util/date_time.h"

#include <QString>

namespace tovrin {

// A keyset position in a project's change records, ordered by timeline time (received time, else
// creation time), origin device id and local index. The time is held in UTC.
struct SyncBaselineCursor {
    DateTime timelineTs;
    QString originDeviceId;
    qint64 localIndex = 0;

    // Usable as a resume point: local indexes start at 1, so 0 or less marks no position. An empty
    // origin is still a position (it sorts first).
    bool isValid() const { return localIndex > 0; }

    bool operator==(const SyncBaselineCursor&) const = default;
};

} // namespace tovrin
