/*
 * Builds a form of two labelled text fields and a submit button, and hands the trimmed texts to a
 * callback once validation passes. Return in the first field moves the focus to the second, and
 * Return in the second drops the focus; submission starts from the button or from a direct call of
 * submit(). The fields keep their own text and error display, so this widget only asks them to
 * validate and reads their text.
 */
#include "features/node_info/presentation/widgets/double_input_bottom_sheet_widget.h"

#include "core/presentation/bottom_sheet/bottom_sheet_title.h"
#include "core/presentation/bottom_sheet/sheet_surface.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/bars/keyboard_done_bar.h"
#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/validation/max_length_validator.h"
#include "core/shared/validation/not_empty_validator.h"
#include "core/util/uncaught_error.h"
#include "features/node_info/presentation/widgets/double_input_text_field_widget.h"
#include "features/node_info/presentation/widgets/node_info_semantics_ids.h"

#include <QLabel>
#include <QVBoxLayout>

#include <memory>

namespace tovrin {

namespace {

// Plain text format makes a caption that contains markup characters appear literally. The colour
// is read from the parent's tokens once, when the label is made.
QLabel* doubleInputFieldLabel(const QString& text, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Font().w500().s14().toFont(label->font()));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, widgetColorTokens(parent).textPrimary);
    label->setPalette(palette);
    return label;
}

} // namespace

// The callback and the first validator are moved out of the options; the remaining entries are
// only read.
DoubleInputBottomSheetWidget::DoubleInputBottomSheetWidget(Options options, QWidget* parent)
    : QWidget(parent), m_onSubmit(std::move(options.onSubmit)) {
    setObjectName(QLatin1String(NodeInfoSemanticsIds::kDoubleInputSheet));
    // The sheet around it takes this name.
    setAccessibleName(options.title);

    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("doubleInputForm"));
    m_title = new BottomSheetTitle(options.title, form);

    QLabel* firstLabel = doubleInputFieldLabel(options.firstLabel, QStringLiteral("bottomSheetLabel1"), form);
    QLabel* secondLabel = doubleInputFieldLabel(options.secondLabel, QStringLiteral("bottomSheetLabel2"), form);

    // Without a validator this field accepts every text. Both field actions capture this and read
    // m_second only when they run, so the member is set by then.
    m_second = new DoubleInputTextFieldWidget(
        options.secondInitialValue.value_or(QString()), std::nullopt, DoubleInputTextFieldWidget::KeyboardAction::done,
        // "Done" puts the keyboard away; it does not submit.
        [this] { m_second->input()->clearFocus(); }, form);
    // An absent initial value becomes an empty text. The tab focus reason makes the jump to the
    // second field count as keyboard navigation.
    m_first = new DoubleInputTextFieldWidget(
        options.firstInitialValue.value_or(QString()), std::move(options.firstValidator),
        DoubleInputTextFieldWidget::KeyboardAction::next, [this] { m_second->input()->setFocus(Qt::TabFocusReason); },
        form);
    m_first->setObjectName(QLatin1String(NodeInfoSemanticsIds::kDoubleInputField1));
    m_second->setObjectName(QLatin1String(NodeInfoSemanticsIds::kDoubleInputField2));
    // Named by their visible labels, and tied to them for tools that follow the label relation.
    m_first->input()->setAccessibleName(options.firstLabel);
    m_second->input()->setAccessibleName(options.secondLabel);
    firstLabel->setBuddy(m_first->input());
    secondLabel->setBuddy(m_second->input());

    m_submitButton = new InkButton(
        options.submitLabel, [this] { submit(); }, form);
    m_submitButton->setObjectName(QLatin1String(NodeInfoSemanticsIds::kDoubleInputSubmit));
    m_submitButton->setAccessibleName(options.submitLabel);

    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(16, 8, 16, 24);
    column->setSpacing(0);
    column->addWidget(m_title);
    column->addSpacing(16);
    column->addWidget(firstLabel);
    column->addSpacing(8);
    column->addWidget(m_first);
    column->addSpacing(16);
    column->addWidget(secondLabel);
    column->addSpacing(8);
    column->addWidget(m_second);
    column->addSpacing(24);
    column->addWidget(m_submitButton);
    // Qt's default tab order follows creation, and the second field is created before the first,
    // so the order first, second, submit is set explicitly.
    setTabOrder(m_first->input(), m_second->input());
    setTabOrder(m_second->input(), m_submitButton);

    // The form is handed to the bar, and only the bar goes into the outer layout.
    m_keyboardBar = new KeyboardDoneBar(form, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_keyboardBar);
}

// Static, so a caller can build the validator before a sheet exists.
TextCompositeValidator DoubleInputBottomSheetWidget::parameterKeyValidator() {
    return TextCompositeValidator(
        {std::make_shared<NotEmptyValidator>(), std::make_shared<MaxLengthValidator>(kParameterKeyMaxLength)});
}

void DoubleInputBottomSheetWidget::submit() {
    // Every field shows its own result, so validate both before deciding.
    const bool firstValid = m_first->validate();
    const bool secondValid = m_second->validate();
    // With no submit function a valid form ends here, after both fields have refreshed their
    // messages.
    if (!firstValid || !secondValid || !m_onSubmit) {
        return;
    }
    // The submit function may close the sheet and with it this widget: keep what it needs on the stack.
    const SubmitCallback callback = m_onSubmit;
    // Trimming comes after validation: " Volt " is validated with its 6 characters and handed on
    // as the 4 of "Volt".
    const QString first = m_first->text().trimmed();
    const QString second = m_second->text().trimmed();
    // The lambda refers to locals of this call, so it must not be kept beyond it.
    runGuarded(QStringLiteral("double input sheet submission"),
               [&callback, &first, &second] { callback(first, second); });
}

void DoubleInputBottomSheetWidget::paintEvent(QPaintEvent*) {
    SheetSurface::paint(this, kTopCornerRadius);
}

} // namespace tovrin
