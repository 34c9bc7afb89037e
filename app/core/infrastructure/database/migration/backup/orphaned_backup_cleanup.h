#pragma once

#include "core/util/wall_clock.h"

#include <chrono>

namespace tovrin::db {

// Removes pre-migration backups once per start, after the database opened and migrated. A backup
// survives the start whose migration wrote it (so its data can still be checked), goes at the next
// start that migrates nothing, and goes in any case once older than kMaxAge. A start that had to create
// a new database (the old file was reset or lost) keeps them as well: they may now hold the only copy
// of the user's data.
class OrphanedBackupCleanup {
public:
    static constexpr std::chrono::seconds kMaxAge{604800}; // 7 days
    static constexpr const char* kMigrationMarker = "db.migration.attempts";
    static constexpr const char* kFreshDatabaseMarker = "db.migration.fresh_database";
    static constexpr const char* kDeletedCounter = "db.backup.cleanup.deleted_count";
    static constexpr const char* kKeptCounter = "db.backup.cleanup.kept_count";

    // True when the clean-up ran to its end, also when there is no backups folder (which it never
    // creates); false when it failed. Never throws.
    static bool runStartupCleanup(const WallClock& clock);

private:
    // Whether the metrics of this run show an attempted migration or a newly created database; no
    // recorder means no.
    static bool migrationAttemptedThisRun();
};

} // namespace tovrin::db
