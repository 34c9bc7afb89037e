#include "features/project_sharing/presentation/widgets/sharing_error_dialog_widget.h"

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
    m_title = new QLabel(title, this);
    m_message = new QLabel(message, this);
    m_primary = new QPushButton(primaryLabel, this);
    m_primary->setAccessibleName(primaryLabel);
    m_secondary = new QPushButton(secondaryLabel, this);
    m_secondary->setAccessibleName(secondaryLabel);
    layout->addWidget(m_title);
    layout->addWidget(m_message);
    layout->addWidget(m_primary);
    layout->addWidget(m_secondary);
    connect(m_primary, &QPushButton::clicked, this, [onPrimary = std::move(onPrimary)] {
        if (onPrimary) {
            onPrimary();
        }
    });
    connect(m_secondary, &QPushButton::clicked, this, [onSecondary = std::move(onSecondary)] {
        if (onSecondary) {
            onSecondary();
        }
    });
}

} // namespace tovrin
