/*
 * Wraps a single raised button in a margin-free widget and forwards its activation to the cubit's
 * retry; it shows no progress or result itself.
 */
#include "features/database_recovery/presentation/widgets/retry_button_component.h"

#include "core/util/detach.h"
#include "core/util/translations.h"
#include "features/database_recovery/presentation/state/recovery_cubit.h"
#include "features/database_recovery/presentation/widgets/recovery_button.h"

#include <QVBoxLayout>

namespace tovrin {

RetryButtonComponent::RetryButtonComponent(std::shared_ptr<RecoveryCubit> cubit, QWidget* parent)
    : QWidget(parent), m_cubit(std::move(cubit)) {
    setObjectName(QStringLiteral("retryButtonComponent"));
    // The callback cannot await the task that retry returns, so detach runs it under a name.
    // Nothing here disables the button meanwhile, so a second press calls retry again.
    m_button = new RecoveryButton(
        RecoveryButton::Kind::raised, tovrin::tr(QStringLiteral("databaseRecovery.retry")),
        QStringLiteral("assets/icons/refresh-cw-05.svg"),
        [this] { detach(m_cubit->retry(), QStringLiteral("RetryButtonComponent retry")); }, this);
    m_button->setObjectName(QStringLiteral("retryButton"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
}

} // namespace tovrin
