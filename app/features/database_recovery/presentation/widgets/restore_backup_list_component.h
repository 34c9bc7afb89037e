#pragma once

#include "core/infrastructure/database/migration/backup/db_backup_info.h"

#include <QList>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QVBoxLayout;

namespace tovrin {

class RecoveryCubit;

// The pre-migration backups of the current state, newest first, each a card that asks before it
// restores; a "no backups" card when the state carries none.
class RestoreBackupListComponent final : public QWidget {
    Q_OBJECT
public:
    explicit RestoreBackupListComponent(std::shared_ptr<RecoveryCubit> cubit, QWidget* parent = nullptr);

private:
    void render();
    void rebuild(const QList<db::DbBackupInfo>& backups);
    QCoro::Task<void> confirmRestore(db::DbBackupInfo backup);

    std::shared_ptr<RecoveryCubit> m_cubit;
    QVBoxLayout* m_layout;
    std::optional<QList<db::DbBackupInfo>> m_shown;
};

} // namespace tovrin
