#pragma once

#include "core/util/date_time.h"

#include <QMap>
#include <QString>

namespace tovrin {

// What this device accepted of a peer's missing change records, per project and peer.
struct VclockGapRecord {
    // Per origin device id, the local index up to which the gap was accepted.
    QMap<QString, qint64> acknowledged;
    // A backfill of the gap is still to be asked for.
    bool pendingBackfill = false;
    DateTime recordedAt;

    bool operator==(const VclockGapRecord&) const = default;
};

} // namespace tovrin
