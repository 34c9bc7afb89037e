#pragma once

#include "core/util/date_time.h"

#include <QString>

namespace tovrin {

// One session log file as the store lists it.
struct LogFileMetadata {
    QString path;
    QString name;                                                       // the last segment of the path
    DateTime modified = DateTime::fromMicrosecondsSinceEpoch(0, false); // local time
    qint64 size = 0;                                                    // bytes

    bool operator==(const LogFileMetadata&) const = default;
};

} // namespace tovrin
