#pragma once

#include "core/error/handling/failures.h"
#include "core/infrastructure/database/migration/backup/db_backup_info.h"
#include "core/shared/logger/export/share_sheet.h"
#include "core/util/either.h"
#include "core/util/json_fwd.h"

#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

namespace tovrin {

// What the recovery screens can do with a database file that could not be opened. Every action works
// on the file directly, never through the application's database object, and reports a failure as a
// value.
class RecoveryActionsRepository {
public:
    virtual ~RecoveryActionsRepository() = default;

    virtual QCoro::Task<FailureOr<QList<db::DbBackupInfo>>> listBackups() = 0;
    virtual QCoro::Task<FailureOr<Unit>> restoreBackup(db::DbBackupInfo backup) = 0;
    virtual QCoro::Task<FailureOr<Unit>> resetDatabase() = 0;
    // Offers the session log through the share sheet; how the share ended.
    virtual QCoro::Task<FailureOr<ShareResult>> exportDiagnostics() = 0;
    virtual QCoro::Task<FailureOr<Unit>> restartApp() = 0;
    // The path of the written CSV file.
    virtual QCoro::Task<FailureOr<QString>> exportDatabaseAsCsv() = 0;
    // The diagnostics map, keys in their fixed order.
    virtual QCoro::Task<FailureOr<Json>> getDatabaseDiagnostics() = 0;
    // Offers the diagnostics text for support through the share sheet; how the share ended.
    virtual QCoro::Task<FailureOr<ShareResult>> contactSupportWithDiagnostics() = 0;
};

} // namespace tovrin
