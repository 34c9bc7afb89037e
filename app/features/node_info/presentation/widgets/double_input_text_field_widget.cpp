/*
 * Combines an outlined editor with a message label and an optional validator. Edits by the user
 * and calls of validate() both run the validator on the current text and pass its result to
 * showError(), which updates the outline, the label and the accessible description together.
 * Return runs the action given at construction and does not validate.
 */
#include "features/node_info/presentation/widgets/double_input_text_field_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/outlined_line_edit.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/uncaught_error.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {

namespace {

// The editor's outline: the divider colour, or the error colour while a message shows.
QColor doubleInputOutline(const QWidget* widget, bool inError) {
    const AppColorTokens& tokens = widgetColorTokens(widget);
    return inError ? tokens.error : tokens.border;
}

} // namespace

DoubleInputTextFieldWidget::DoubleInputTextFieldWidget(const QString& initialText,
                                                       std::optional<FormFieldValidator> validator,
                                                       KeyboardAction action, std::function<void()> onAction,
                                                       QWidget* parent)
    : QWidget(parent), m_validator(std::move(validator)), m_action(action), m_onAction(std::move(onAction)) {
    const AppColorTokens& tokens = widgetColorTokens(parent);
    // The outline is given as a function of the error flag, not as a fixed colour, so showError()
    // only has to switch the flag.
    m_input = new OutlinedLineEdit({&doubleInputOutline}, this);
    m_input->setText(initialText);
    m_input->setCursorPosition(static_cast<int>(initialText.size()));

    m_errorLabel = new QLabel(this);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setFont(Font().w400().s12().toFont(m_errorLabel->font()));
    QPalette errorPalette = m_errorLabel->palette();
    errorPalette.setColor(QPalette::WindowText, tokens.error);
    m_errorLabel->setPalette(errorPalette);
    m_errorLabel->setContentsMargins(12, 4, 12, 0);
    // A hidden label takes no room in the layout, so the field is as high as its editor until a
    // message shows.
    m_errorLabel->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_input);
    layout->addWidget(m_errorLabel);
    // Focus given to this widget lands in the editor.
    setFocusProxy(m_input);

    // Messages appear once the user has changed the text, then follow every change.
    connect(m_input, &QLineEdit::textEdited, this, [this] {
        m_userChanged = true;
        // The signal textEdited is not emitted for setText(), so text set by code is not checked
        // here.
        if (m_validator) {
            showError((*m_validator)(m_input->text()));
        }
    });
    connect(m_input, &QLineEdit::returnPressed, this, [this] {
        if (m_onAction) {
            // Keeps the function alive on the stack in case the action destroys this field.
            const std::function<void()> onKeyboardAction = m_onAction;
            runGuarded(QStringLiteral("double input keyboard action"), onKeyboardAction);
        }
    });
}

// Without a validator any old message is cleared and the text counts as valid.
bool DoubleInputTextFieldWidget::validate() {
    if (!m_validator) {
        showError(std::nullopt);
        return true;
    }
    // The validator answers with a message for a bad text and with nothing for a good one, so an
    // absent message means valid.
    const std::optional<QString> message = (*m_validator)(m_input->text());
    showError(message);
    return !message.has_value();
}

// The one place that writes m_error; changing a message elsewhere would let the outline, the label
// and the description disagree. An absent message clears them all.
void DoubleInputTextFieldWidget::showError(const std::optional<QString>& message) {
    m_error = message;
    // The cast holds because m_input is assigned once, in the constructor, with an
    // OutlinedLineEdit.
    static_cast<OutlinedLineEdit*>(m_input)->setInError(message.has_value());
    m_errorLabel->setText(message.value_or(QString()));
    m_errorLabel->setVisible(message.has_value());
    // Read with the field, not only shown under it.
    m_input->setAccessibleDescription(message.value_or(QString()));
}

} // namespace tovrin
