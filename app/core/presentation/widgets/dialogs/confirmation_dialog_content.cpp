/*
 * Stacks a title label above a text label and gives the same two strings to the widget as
 * accessible name and description.
 */
#include "core/presentation/widgets/dialogs/confirmation_dialog_content.h"

#include "core/presentation/widgets/dialogs/dialog_texts.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {

ConfirmationDialogContent::ConfirmationDialogContent(const QString& name, const QString& title, const QString& text,
                                                     QWidget* parent)
    : QWidget(parent) {
    // With the name "logout" the parts become logoutDialogContent, logoutTitle and logoutText, so
    // changing a suffix breaks lookups and style rules that use them.
    setObjectName(name + QStringLiteral("DialogContent"));
    setAccessibleName(title);
    setAccessibleDescription(text);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(12);
    m_title = dialogTitleLabel(title, this);
    m_title->setObjectName(name + QStringLiteral("Title"));
    m_text = dialogTextLabel(text, this);
    m_text->setObjectName(name + QStringLiteral("Text"));
    layout->addWidget(m_title);
    layout->addWidget(m_text);
}

} // namespace tovrin
