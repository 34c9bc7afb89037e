#pragma once

#include "core/infrastructure/database/migration/backup/db_backup_info.h"

#include <QAbstractButton>

class QLabel;

namespace tovrin {

// One backup in the restore list: its version and time, its size below, a restore icon at the end.
// A click asks to restore it.
class BackupCard final : public QAbstractButton {
    Q_OBJECT
public:
    explicit BackupCard(db::DbBackupInfo backup, QWidget* parent = nullptr);

    const db::DbBackupInfo& backup() const { return m_backup; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }

    // "yyyy-MM-dd HH:mm" in local time.
    static QString dateText(const DateTime& time);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    db::DbBackupInfo m_backup;
    QLabel* m_title;
    QLabel* m_subtitle;
};

} // namespace tovrin
