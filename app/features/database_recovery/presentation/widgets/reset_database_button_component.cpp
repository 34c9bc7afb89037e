/*
 * Puts one error-coloured button in a margin-free widget and runs the database reset behind two
 * confirmations. The button's callback starts a coroutine that builds both questions and hands
 * them, with the reset itself, to the confirm dialog helper. That coroutine works on its own
 * reference to the cubit, so the reset does not depend on this widget surviving the dialogs.
 */
#include "features/database_recovery/presentation/widgets/reset_database_button_component.h"

#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/database_recovery/presentation/state/recovery_cubit.h"
#include "features/database_recovery/presentation/widgets/recovery_button.h"
#include "features/database_recovery/presentation/widgets/recovery_confirm_dialog.h"

#include <QPointer>
#include <QVBoxLayout>

namespace tovrin {

ResetDatabaseButtonComponent::ResetDatabaseButtonComponent(std::shared_ptr<RecoveryCubit> cubit, QWidget* parent)
    : QWidget(parent), m_cubit(std::move(cubit)) {
    setObjectName(QStringLiteral("resetDatabaseButtonComponent"));
    // The callback is an ordinary function and cannot await, so detach takes over the running
    // task; the string names that task.
    m_button = new RecoveryButton(
        RecoveryButton::Kind::text, tovrin::tr(QStringLiteral("databaseRecovery.resetDatabase")),
        QStringLiteral("assets/icons/delete-forever.svg"),
        [this] { detach(confirmAndReset(), QStringLiteral("ResetDatabaseButtonComponent reset")); }, this);
    m_button->setObjectName(QStringLiteral("resetDatabaseButton"));
    m_button->setAccentColor(widgetColorTokens(parent).error);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
}

QCoro::Task<void> ResetDatabaseButtonComponent::confirmAndReset() {
    // Kept here: the component may be gone by the time the questions are answered.
    const std::shared_ptr<RecoveryCubit> cubit = m_cubit;

    // The two questions carry different name prefixes, which gives their dialogs distinct object
    // names: resetFirstDialog and resetFinalDialog.
    RecoveryConfirmDialog::Options first;
    first.name = QStringLiteral("resetFirst");
    first.title = tovrin::tr(QStringLiteral("databaseRecovery.resetDatabase"));
    first.message = tovrin::tr(QStringLiteral("databaseRecovery.resetWarning"));
    first.confirmText = tovrin::tr(QStringLiteral("databaseRecovery.resetConfirm"));
    first.cancelText = tovrin::tr(QStringLiteral("databaseRecovery.cancel"));
    first.style = RecoveryConfirmDialog::ConfirmStyle::raisedError;

    RecoveryConfirmDialog::Options last;
    last.name = QStringLiteral("resetFinal");
    last.title = tovrin::tr(QStringLiteral("databaseRecovery.areYouSure"));
    last.message = tovrin::tr(QStringLiteral("databaseRecovery.resetFinalMessage"));
    last.confirmText = tovrin::tr(QStringLiteral("databaseRecovery.yesResetDatabase"));
    last.cancelText = tovrin::tr(QStringLiteral("databaseRecovery.cancel"));
    last.style = RecoveryConfirmDialog::ConfirmStyle::raisedError;
    // List order is asking order, so a no to the first question means the final one never leads to
    // a reset. The action captures the local cubit and not this, because confirmThen forbids it to
    // reach back into the context widget.
    auto asking = RecoveryConfirmDialog::confirmThen(this, {first, last}, [cubit] { return cubit->resetDatabase(); });
    co_await std::move(asking);
}

} // namespace tovrin
