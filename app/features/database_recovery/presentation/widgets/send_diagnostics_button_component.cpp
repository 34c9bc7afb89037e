/*
 * Wraps a single outlined button in a margin-free widget and forwards its activation to the cubit,
 * which does the sending; the outcome is not handled here.
 */
#include "features/database_recovery/presentation/widgets/send_diagnostics_button_component.h"

#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/database_recovery/presentation/state/recovery_cubit.h"
#include "features/database_recovery/presentation/widgets/recovery_button.h"

#include <QVBoxLayout>

namespace tovrin {

SendDiagnosticsButtonComponent::SendDiagnosticsButtonComponent(std::shared_ptr<RecoveryCubit> cubit, QWidget* parent)
    : QWidget(parent), m_cubit(std::move(cubit)) {
    setObjectName(QStringLiteral("sendDiagnosticsButtonComponent"));
    // The task is detached because the callback returns at once and cannot await it. The callback
    // reads m_cubit through this, which holds because the button is a child of this widget.
    m_button = new RecoveryButton(
        RecoveryButton::Kind::outlined, tovrin::tr(QStringLiteral("databaseRecovery.sendDiagnostics")),
        QStringLiteral("assets/icons/bug-report.svg"),
        [this] { detach(m_cubit->sendDiagnostics(), QStringLiteral("SendDiagnosticsButtonComponent send")); }, this);
    m_button->setObjectName(QStringLiteral("sendDiagnosticsButton"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
}

} // namespace tovrin
