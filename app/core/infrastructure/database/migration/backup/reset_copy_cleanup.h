#pragma once

#include "core/util/wall_clock.h"

#include <QString>

#include <chrono>

namespace tovrin::db {

// Removes the database files a reset moved aside ("velk_db_reset_<epoch ms>.sqlite" beside the
// database, with their -journal, -wal and -shm) once they are older than kMaxAge, at start. The
// newest copy always stays, however old: it may be the only copy of the user's data.
class ResetCopyCleanup {
public:
    static constexpr const char* kPrefix = "velk_db_reset_";
    static constexpr std::chrono::milliseconds kMaxAge{std::chrono::days(30)};

    // The name a reset at `epochMilliseconds` gives the file it moves aside.
    static QString fileName(qint64 epochMilliseconds);

    // In the application-support folder. True when the clean-up ran to its end, false when it failed.
    // Never throws.
    static bool runStartupCleanup(const WallClock& clock);
    // In `folder`, judged against `nowMilliseconds`; the names of the removed files, sorted.
    static QStringList removeOldCopies(const QString& folder, qint64 nowMilliseconds);
};

} // namespace tovrin::db
