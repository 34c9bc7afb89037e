/*
 * Keeps a list of backup cards in step with the cubit's state. Each state change goes through
 * render, which compares the backups with those last shown and rebuilds the whole layout only when
 * they differ. A click on a card starts a coroutine that asks for confirmation and then restores
 * that backup through the cubit.
 */
#include "features/database_recovery/presentation/widgets/restore_backup_list_component.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/styled_label.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/database_recovery/presentation/state/recovery_cubit.h"
#include "features/database_recovery/presentation/widgets/backup_card.h"
#include "features/database_recovery/presentation/widgets/recovery_confirm_dialog.h"
#include "features/database_recovery/presentation/widgets/recovery_panel.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace tovrin {
RestoreBackupListComponent::RestoreBackupListComponent(std::shared_ptr<RecoveryCubit> cubit, QWidget* parent)
    : QWidget(parent), m_cubit(std::move(cubit)) {
    setObjectName(QStringLiteral("restoreBackupList"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 8, 0, 8);
    m_layout->setSpacing(8);
    // With this as the context object, Qt drops the connection when the widget is destroyed, even
    // if the cubit lives on.
    connect(m_cubit.get(), &CubitBase::stateChanged, this, [this] { render(); });
    // The signal reports later changes only, so the current state is drawn here once.
    render();
}

// m_shown starts without a value, which differs from an empty list, so the first call builds the
// "no backups" card even when there are none. After that, state changes that leave the backups
// alone keep the existing cards.
void RestoreBackupListComponent::render() {
    const QList<db::DbBackupInfo> backups = m_cubit->state().backups();
    if (m_shown == backups) {
        return;
    }
    m_shown = backups;
    rebuild(backups);
}

void RestoreBackupListComponent::rebuild(const QList<db::DbBackupInfo>& backups) {
    // Deleted later: the card whose click led here may still be on the stack.
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop, so until then the old widget is hidden and loses
            // its object name; otherwise a lookup of backupCard_0 could find the old card instead
            // of its replacement.
            widget->hide();
            widget->setObjectName(QString());
            widget->deleteLater();
        }
        // takeAt hands over ownership of the layout item, and deleting it leaves the widget alone.
        // On an empty layout takeAt returns null, which ends the loop.
        delete item;
    }
    const AppColorTokens& tokens = widgetColorTokens(this);
    if (backups.isEmpty()) {
        auto* card = new RecoveryPanel(this);
        card->setObjectName(QStringLiteral("noBackupsCard"));
        auto* cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(16, 20, 16, 20);
        QLabel* text =
            styledLabel(tovrin::tr(QStringLiteral("databaseRecovery.noBackups")), Font().w500().s14().toFont(),
                        tokens.textSecondary, QStringLiteral("noBackupsText"), card);
        text->setAlignment(Qt::AlignCenter);
        cardLayout->addWidget(text);
        m_layout->addWidget(card);
        return;
    }
    m_layout->addWidget(styledLabel(tovrin::tr(QStringLiteral("databaseRecovery.restoreBackup")),
                                    Font().w700().s16().toFont(), tokens.textPrimary,
                                    QStringLiteral("restoreBackupTitle"), this));
    m_layout->addWidget(styledLabel(tovrin::tr(QStringLiteral("databaseRecovery.restoreBackupHint")),
                                    Font().w400().s13().toFont(), tokens.textSecondary,
                                    QStringLiteral("restoreBackupHint"), this));
    for (int index = 0; index < backups.size(); ++index) {
        auto* card = new BackupCard(backups.at(index), this);
        card->setObjectName(QStringLiteral("backupCard_%1").arg(index));
        // The click handler needs its own copy, because the list passed in may be gone when the
        // card is clicked.
        const db::DbBackupInfo backup = backups.at(index);
        connect(card, &QAbstractButton::clicked, this, [this, backup] {
            detach(confirmRestore(backup), QStringLiteral("RestoreBackupListComponent restore"));
        });
        m_layout->addWidget(card);
    }
}

// The backup is taken by value so that it lives in the coroutine frame: the click handler's copy
// goes away with its card if a rebuild happens while the dialog is open.
QCoro::Task<void> RestoreBackupListComponent::confirmRestore(db::DbBackupInfo backup) {
    // A local reference keeps the cubit alive for the action even if this widget is destroyed
    // during the question.
    const std::shared_ptr<RecoveryCubit> cubit = m_cubit;
    RecoveryConfirmDialog::Options options;
    options.name = QStringLiteral("restore");
    options.title = tovrin::tr(QStringLiteral("databaseRecovery.restoreBackup"));
    // The message names the backup by its version number alone, so version 12 fills the
    // placeholder with "12".
    options.message = tovrin::tr(QStringLiteral("databaseRecovery.restoreFromVersionMessage"),
                                 {{QStringLiteral("version"), QString::number(backup.version)}});
    options.confirmText = tovrin::tr(QStringLiteral("databaseRecovery.restoreBackup"));
    options.cancelText = tovrin::tr(QStringLiteral("databaseRecovery.cancel"));
    auto asking =
        RecoveryConfirmDialog::confirmThen(this, {options}, [cubit, backup] { return cubit->restoreBackup(backup); });
    co_await std::move(asking);
}

} // namespace tovrin
