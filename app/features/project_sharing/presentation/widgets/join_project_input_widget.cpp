/*
 * Lays out the code entry view once, in the constructor, and leaves the entry itself to
 * InviteCodeInputComponent. The submit callback is moved straight into that component, so a code
 * travels from there to the creator of the view without passing through this class again.
 */
#include "features/project_sharing/presentation/widgets/join_project_input_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/icons/scaled_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/translations.h"
#include "features/project_sharing/presentation/widgets/invite_code_input_component.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {

JoinProjectInputWidget::JoinProjectInputWidget(std::function<void(const QString&)> onSubmit, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("JoinProjectInputWidget"));
    const AppColorTokens& tokens = widgetColorTokens(this);
    auto* icon = new ScaledIcon(80, QStringLiteral("assets/icons/qr-code.svg"), tokens.primary, this);
    icon->setObjectName(QStringLiteral("joinProjectQrIcon"));

    auto* title = new QLabel(tovrin::tr(QStringLiteral("enterInviteCode")), this);
    title->setObjectName(QStringLiteral("enterInviteCode"));
    title->setAlignment(Qt::AlignCenter);
    title->setFont(Font().w700().s20().toFont(font()));
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, tokens.textPrimary);
    title->setPalette(titlePalette);

    auto* instructions = new QLabel(tovrin::tr(QStringLiteral("inviteCodeInstructions")), this);
    instructions->setObjectName(QStringLiteral("inviteCodeInstructions"));
    instructions->setAlignment(Qt::AlignCenter);
    instructions->setWordWrap(true);
    // Derived from the widget's own font, with the weight and size replaced.
    instructions->setFont(Font().w400().s14().toFont(font()));
    QPalette instructionsPalette = instructions->palette();
    instructionsPalette.setColor(QPalette::WindowText, tokens.textSecondary);
    instructions->setPalette(instructionsPalette);

    m_codeInput = new InviteCodeInputComponent(std::move(onSubmit), this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(0);
    // With 300 pixels of free height, this stretch takes 100 and the last one 200, so the content
    // sits above the middle.
    layout->addStretch(1);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(24);
    layout->addWidget(title);
    layout->addSpacing(8);
    layout->addWidget(instructions);
    layout->addSpacing(32);
    layout->addWidget(m_codeInput);
    layout->addStretch(2);
    // Focus given to the view goes on to the code input. JoinProjectScreen finds that component by
    // its type and focuses its first cell directly.
    setFocusProxy(m_codeInput);
}

} // namespace tovrin
