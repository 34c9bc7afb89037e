/*
 * Builds the column of four buttons on the version-mismatch screen and connects them to the cubit.
 * Export and support call the cubit straight from the tap, while retry and reset first go through
 * a confirmation dialog that receives the cubit call as its follow-up. The taps start coroutines
 * without waiting for them, so results reach the user through the cubit's states and not through
 * this widget.
 */
#include "features/database_recovery/presentation/widgets/action_buttons_component.h"

#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/database_recovery/presentation/state/downgrade_recovery_cubit.h"
#include "features/database_recovery/presentation/widgets/recovery_button.h"
#include "features/database_recovery/presentation/widgets/recovery_confirm_dialog.h"

#include <QPointer>
#include <QVBoxLayout>

namespace tovrin {

ActionButtonsComponent::ActionButtonsComponent(std::shared_ptr<DowngradeRecoveryCubit> cubit, QWidget* parent)
    : QWidget(parent), m_cubit(std::move(cubit)) {
    setObjectName(QStringLiteral("actionButtons"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // Creates one button and appends it, so the order of the calls below is the order on the
    // screen. The object name lets a button be found from outside. The lambda captures by
    // reference and must not be kept beyond the constructor.
    auto add = [&](RecoveryButton::Kind kind, const char* key, const char* icon, const char* name,
                   std::function<void()> onTap) {
        auto* button = new RecoveryButton(kind, tovrin::tr(QString::fromLatin1(key)), QString::fromLatin1(icon),
                                          std::move(onTap), this);
        button->setObjectName(QString::fromLatin1(name));
        layout->addWidget(button);
    };
    // The tap handlers may capture `this` because the buttons are children of this widget and are
    // destroyed with it.
    add(RecoveryButton::Kind::raised, "downgradeRecovery.retryMigration", "assets/icons/refresh-cw-05.svg",
        "retryMigrationButton", [this] { detach(confirmRetry(), QStringLiteral("ActionButtonsComponent retry")); });
    add(RecoveryButton::Kind::outlined, "downgradeRecovery.resetToDefaults", "assets/icons/delete-forever.svg",
        "resetToDefaultsButton", [this] { detach(confirmReset(), QStringLiteral("ActionButtonsComponent reset")); });
    // No question is asked for this one or the next; the tap calls the cubit at once.
    add(RecoveryButton::Kind::outlined, "downgradeRecovery.exportData", "assets/icons/download.svg", "exportDataButton",
        [this] { detach(m_cubit->exportData(), QStringLiteral("ActionButtonsComponent export")); });
    add(RecoveryButton::Kind::outlined, "downgradeRecovery.contactSupport", "assets/icons/help-circle.svg",
        "contactSupportButton",
        [this] { detach(m_cubit->contactSupport(), QStringLiteral("ActionButtonsComponent contact support")); });
}

QCoro::Task<void> ActionButtonsComponent::confirmRetry() {
    // The local copy keeps the cubit alive while the dialog is open, even if this widget and its
    // m_cubit are destroyed meanwhile.
    const std::shared_ptr<DowngradeRecoveryCubit> cubit = m_cubit;
    RecoveryConfirmDialog::Options options;
    options.name = QStringLiteral("retryMigration");
    options.title = tovrin::tr(QStringLiteral("downgradeRecovery.retryMigration"));
    options.message = tovrin::tr(QStringLiteral("databaseRecovery.retryMigrationMessage"));
    options.confirmText = tovrin::tr(QStringLiteral("databaseRecovery.retry"));
    options.cancelText = tovrin::tr(QStringLiteral("databaseRecovery.cancel"));
    // The lambda captures the shared pointer and not `this`, so the retry does not depend on the
    // widget still existing when the user answers.
    auto asking = RecoveryConfirmDialog::confirmThen(this, {options}, [cubit] { return cubit->retryMigration(); });
    co_await std::move(asking);
}

QCoro::Task<void> ActionButtonsComponent::confirmReset() {
    // Held for the same reason as in confirmRetry(): the answer may come after the widget is gone.
    const std::shared_ptr<DowngradeRecoveryCubit> cubit = m_cubit;
    RecoveryConfirmDialog::Options options;
    options.name = QStringLiteral("resetToDefaults");
    options.title = tovrin::tr(QStringLiteral("downgradeRecovery.resetToDefaults"));
    options.message = tovrin::tr(QStringLiteral("downgradeRecovery.resetConfirm"));
    options.confirmText = tovrin::tr(QStringLiteral("downgradeRecovery.resetConfirmButton"));
    options.cancelText = tovrin::tr(QStringLiteral("databaseRecovery.cancel"));
    // Marks the confirm button as the destructive choice; the retry question keeps the default
    // style.
    options.style = RecoveryConfirmDialog::ConfirmStyle::errorText;
    auto asking = RecoveryConfirmDialog::confirmThen(this, {options}, [cubit] { return cubit->resetDatabase(); });
    co_await std::move(asking);
}

} // namespace tovrin
