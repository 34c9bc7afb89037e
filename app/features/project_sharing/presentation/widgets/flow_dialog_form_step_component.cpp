/*
 * Lays out the three connection fields and the two buttons in a scroll area and reports the size
 * of the content inside it. Every field change, typed or set from code, comes back through
 * textChangedByAnyone and recolours the connect button. Clicking connect and pressing Return in
 * the access code field both end in submit, which runs the callback without checking the fields.
 * That callback is expected to call validate, whose first failure switches all three fields to
 * checking on every change.
 */
#include "features/project_sharing/presentation/widgets/flow_dialog_form_step_component.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/validation/validator_factory.h"
#include "core/util/translations.h"
#include "core/util/uncaught_error.h"
#include "features/project_sharing/presentation/widgets/connection_text_form_field_widget.h"
#include "features/project_sharing/presentation/widgets/sharing_step_style.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovrin {

namespace {

// Plain text format shows characters such as < literally, and word wrap makes the label's height
// depend on its width, which heightForWidth below has to account for.
QLabel* formStepLabel(const QString& name, const QString& text, const CTextStyle& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(style.toFont(label->font()));
    return label;
}

} // namespace

FlowDialogFormStepComponent::FlowDialogFormStepComponent(std::function<void()> onSubmit, std::function<void()> onCancel,
                                                         QWidget* parent)
    : QWidget(parent), m_onSubmit(std::move(onSubmit)), m_onCancel(std::move(onCancel)) {
    setObjectName(QStringLiteral("FlowDialogFormStepComponent"));
    const AppColorTokens& tokens = widgetColorTokens(parent);

    // Created without a parent; the scroll area takes ownership in setWidget.
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* title = formStepLabel(QStringLiteral("manualConnect"), tovrin::tr(QStringLiteral("manualConnect")),
                                Font().w600().s18(), content);
    auto* subtitle = formStepLabel(QStringLiteral("enterConnectionDetails"),
                                   tovrin::tr(QStringLiteral("enterConnectionDetails")), Font().w400().s14(), content);
    // This changed copy of the subtitle's palette is used again for the note under the fields.
    QPalette secondary = subtitle->palette();
    secondary.setColor(QPalette::WindowText, tokens.textSecondary);
    subtitle->setPalette(secondary);

    // The Return callback reads m_port when it runs, not here, so it may refer to a field that is
    // only created by the next statement. The port field refers to m_accessCode in the same way.
    m_ip = new ConnectionTextFormFieldWidget(QStringLiteral("ipAddress"),
                                             {tovrin::tr(QStringLiteral("ipAddress")),
                                              tovrin::tr(QStringLiteral("enterIpAddress")),
                                              ValidatorFactory::ipAddress(), ipAddressFieldFormatters(this),
                                              [this] { m_port->setFocus(Qt::OtherFocusReason); }},
                                             content);
    m_port = new ConnectionTextFormFieldWidget(
        QStringLiteral("port"),
        {tovrin::tr(QStringLiteral("port")), tovrin::tr(QStringLiteral("enterPort")), ValidatorFactory::port(),
         portFieldFormatters(this), [this] { m_accessCode->setFocus(Qt::OtherFocusReason); }},
        content);
    m_accessCode = new ConnectionTextFormFieldWidget(
        QStringLiteral("oneTimeAccessCodeOtp"),
        {tovrin::tr(QStringLiteral("oneTimeAccessCodeOtp")), tovrin::tr(QStringLiteral("enterAccessCode")),
         ValidatorFactory::accessCode(), accessCodeFieldFormatters(this), [this] { submit(); }},
        content);
    // Hints only shape the on-screen keyboard; what a field keeps is decided by its formatters.
    m_ip->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_port->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    m_accessCode->lineEdit()->setInputMethodHints(Qt::ImhUppercaseOnly | Qt::ImhNoPredictiveText);

    auto* note = formStepLabel(QStringLiteral("otpRegeneratesEvery"), tovrin::tr(QStringLiteral("otpRegeneratesEvery")),
                               Font().w400().s12(), content);
    note->setPalette(secondary);

    m_connect = new QPushButton(tovrin::tr(QStringLiteral("connect")), content);
    m_connect->setObjectName(QStringLiteral("connect"));
    m_connect->setAccessibleName(tovrin::tr(QStringLiteral("connect")));
    m_connect->setMinimumHeight(44);
    m_cancel = new QPushButton(tovrin::tr(QStringLiteral("cancel")), content);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setAccessibleName(tovrin::tr(QStringLiteral("cancel")));
    m_cancel->setMinimumHeight(44);
    m_cancel->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 10px; color: %2; "
                                           "background: transparent; } QPushButton:focus { border: 2px dashed %2; }")
                                .arg(tokens.border.name(), tokens.textPrimary.name()));

    layout->addWidget(title);
    layout->addWidget(subtitle);
    layout->addWidget(m_ip);
    layout->addWidget(m_port);
    layout->addWidget(m_accessCode);
    layout->addWidget(note);
    // Adds to the layout's spacing of 12, so the note and the connect button are 16 pixels apart.
    layout->addSpacing(4);
    layout->addWidget(m_connect);
    layout->addWidget(m_cancel);
    // Takes up spare height at the bottom, so the fields stay together when the form is taller
    // than it needs to be.
    layout->addStretch(1);

    QScrollArea* scroll = SharingStepStyle::stepScroll(QStringLiteral("manualConnectScroll"), this);
    scroll->setWidget(content);
    // Must follow setWidget, which turns the background fill on for the widget it is given.
    content->setAutoFillBackground(false);
    m_content = content;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    for (ConnectionTextFormFieldWidget* field : {m_ip, m_port, m_accessCode}) {
        connect(field, &ConnectionTextFormFieldWidget::textChangedByAnyone, this, [this] { updateConnectButton(); });
    }
    connect(m_connect, &QPushButton::clicked, this, [this] { submit(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_onCancel) {
            // A local copy, so the callable outlives the call even if it causes the form to be
            // deleted.
            const std::function<void()> cancel = m_onCancel;
            runGuarded(QStringLiteral("manual connection cancel"), cancel);
        }
    });
    // Each call puts its second widget right after its first, so the pairs have to run from the
    // top of the form to the bottom.
    setTabOrder(m_ip, m_port);
    setTabOrder(m_port, m_accessCode);
    setTabOrder(m_accessCode, m_connect);
    setTabOrder(m_connect, m_cancel);
    // No field has signalled yet, so the button gets its first style here, in the inactive colour.
    updateConnectButton();
}

QSize FlowDialogFormStepComponent::sizeHint() const {
    // Asks the content, because a scroll area limits its own hint and would make the dialog
    // shorter than the form.
    return m_content->sizeHint();
}

bool FlowDialogFormStepComponent::hasHeightForWidth() const {
    return true;
}

int FlowDialogFormStepComponent::heightForWidth(int width) const {
    // A negative height means that the content has no width-dependent height; its size hint is
    // used then. A result of 430 is returned as it is, while -1 gives the hint's height.
    const int height = m_content->hasHeightForWidth() ? m_content->heightForWidth(width) : -1;
    return height >= 0 ? height : m_content->sizeHint().height();
}

ConnectionTextFormFieldWidget* FlowDialogFormStepComponent::field(ConnectionFieldSlot slot) const {
    switch (slot) {
    case ConnectionFieldSlot::ip:
        return m_ip;
    case ConnectionFieldSlot::port:
        return m_port;
    case ConnectionFieldSlot::accessCode:
        break;
    }
    // Also catches a value outside the enum, so the result is never null once the form is built.
    return m_accessCode;
}

QString FlowDialogFormStepComponent::fieldText(ConnectionFieldSlot slot) const {
    return field(slot)->text();
}

void FlowDialogFormStepComponent::setFieldText(ConnectionFieldSlot slot, const QString& text) {
    // Skips the formatters but still emits the field's signal, so filling the form from code
    // updates the connect button too.
    field(slot)->setFieldText(text);
}

bool FlowDialogFormStepComponent::validate() {
    bool valid = true;
    for (ConnectionTextFormFieldWidget* field : {m_ip, m_port, m_accessCode}) {
        // The loop does not stop at the first failure: if address and access code are both wrong,
        // both show their message at once.
        if (!field->validate()) {
            valid = false;
        }
    }
    if (!valid) {
        for (ConnectionTextFormFieldWidget* field : {m_ip, m_port, m_accessCode}) {
            // Fields that passed are switched as well, and nothing here switches them back, so
            // this lasts as long as the form does.
            field->setValidateOnChange(true);
        }
    }
    return valid;
}

void FlowDialogFormStepComponent::submit() {
    if (m_onSubmit) {
        // The callback may replace this form with another step, so a local copy is run instead of
        // the member.
        const std::function<void()> submitAction = m_onSubmit;
        runGuarded(QStringLiteral("manual connection submit"), submitAction);
    }
}

void FlowDialogFormStepComponent::updateConnectButton() {
    const AppColorTokens& tokens = widgetColorTokens(this);
    // Looks only at whether there is text, not at whether it is valid: a single character in each
    // field is enough for the primary colour.
    m_connectLooksEnabled = !m_ip->text().isEmpty() && !m_port->text().isEmpty() && !m_accessCode->text().isEmpty();
    // Always clickable: the submit action shows what is missing.
    const QColor background = m_connectLooksEnabled ? tokens.primary : tokens.controlInactive;
    m_connect->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 10px; "
                       "font-weight: 600; } QPushButton:focus { border: 2px dashed %2; }")
            .arg(background.name(), tokens.onPrimary.name()));
}

} // namespace tovrin
