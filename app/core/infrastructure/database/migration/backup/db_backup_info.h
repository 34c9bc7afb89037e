#pragma once

#include "core/util/date_time.h"

#include <QString>

namespace tovrin::db {

// One backup as the recovery screen lists it.
struct DbBackupInfo {
    QString file;
    int version = 0;    // the schema version before the upgrade, from the name
    DateTime timestamp; // from the name, else the file's last-modified time
    qint64 sizeBytes = 0;

    // Megabytes with exactly two decimals, e.g. "1.50".
    QString sizeMb() const;

    bool operator==(const DbBackupInfo&) const = default;
};

} // namespace tovrin::db
