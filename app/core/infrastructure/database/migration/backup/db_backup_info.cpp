/*
 * Turns a backup's byte count into text, so 1572864 bytes give "1.50".
 */
#include "core/infrastructure/database/migration/backup/db_backup_info.h"

namespace tovrin::db {

QString DbBackupInfo::sizeMb() const {
    return QString::number(static_cast<double>(sizeBytes) / (1024.0 * 1024.0), 'f', 2);
}

} // namespace tovrin::db
