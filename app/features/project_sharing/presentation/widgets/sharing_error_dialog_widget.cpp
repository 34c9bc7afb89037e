/*
 * Lays out an error block once, in the constructor, as a single column of child widgets that Qt
 * deletes along with the block. SharingStepStyle supplies the look of the texts and buttons, and
 * SharingAnimationConstants moves the icon. A click only runs the callback handed in; the block
 * neither hides nor closes itself, so what follows is up to the callbacks.
 */
#include "features/project_sharing/presentation/widgets/sharing_error_dialog_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/icons/scaled_icon.h"
#include "core/util/uncaught_error.h"
#include "features/project_sharing/presentation/widgets/sharing_animation_constants.h"
#include "features/project_sharing/presentation/widgets/sharing_step_style.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tovrin {

SharingErrorDialogWidget::SharingErrorDialogWidget(const QString& title, const QString& message,
                                                   const QString& primaryLabel, std::function<void()> onPrimary,
                                                   const QString& secondaryLabel, std::function<void()> onSecondary,
                                                   QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("SharingErrorDialogWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    m_icon = new ScaledIcon(48, QString::fromLatin1(kAlertIcon), SharingStepStyle::warning(), this);
    m_icon->setObjectName(QStringLiteral("sharingErrorIcon"));
    m_icon->setFixedSize(48, 48);
    m_title = SharingStepStyle::label(QStringLiteral("sharingErrorTitle"), title, Font().w500().s18(), this);
    m_message =
        SharingStepStyle::label(QStringLiteral("sharingErrorMessage"), message, Font().w400().s14(), this, true);
    m_primary = SharingStepStyle::primaryButton(QStringLiteral("sharingErrorPrimary"), primaryLabel, this);
    m_secondary = SharingStepStyle::outlinedButton(QStringLiteral("sharingErrorSecondary"), secondaryLabel, this);

    layout->addWidget(m_icon, 0, Qt::AlignHCenter);
    layout->addWidget(m_title);
    layout->addWidget(m_message);
    // Adds to the layout's own spacing of 12, which leaves 16 pixels between the message and the
    // first button.
    layout->addSpacing(4);
    layout->addWidget(m_primary);
    layout->addWidget(m_secondary);

    // Can be asked for before the block is on screen, since the shake waits for the icon's first
    // show.
    SharingAnimationConstants::shakeOnce(m_icon);

    // The closure owns the callback for as long as the connection exists. An empty callback leaves
    // the button enabled, and a click then does nothing.
    connect(m_primary, &QPushButton::clicked, this, [onPrimary = std::move(onPrimary)] {
        if (onPrimary) {
            runGuarded(QStringLiteral("sharing error primary action"), onPrimary);
        }
    });
    connect(m_secondary, &QPushButton::clicked, this, [onSecondary = std::move(onSecondary)] {
        if (onSecondary) {
            runGuarded(QStringLiteral("sharing error secondary action"), onSecondary);
        }
    });
}

} // namespace tovrin
