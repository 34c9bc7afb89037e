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

    // Usable as a resume point: it names an origin and a non-negative index.
    bool isValid() const { return !originDeviceId.isEmpty() && localIndex >= 0; }

    bool operator==(const SyncBaselineCursor&) const = default;
};

} // namespace tovrin
