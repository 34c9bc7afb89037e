/*
 * Builds one labelled input and keeps its text formatted. A user edit reaches onTextChanged, which
 * runs the formatters against the last accepted value, writes back what they changed, validates if
 * that was switched on, and then emits textChangedByAnyone. setFieldText skips the formatters but
 * ends with the same validation and signal, so listeners hear of both kinds of change. Both
 * writers raise m_applying around their own setText, because QLineEdit emits textChanged at once
 * and would otherwise re-enter the formatting.
 */
#include "features/project_sharing/presentation/widgets/connection_text_form_field_widget.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/outlined_line_edit.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/util/uncaught_error.h"
#include "features/project_sharing/presentation/widgets/manual_connection_label_widget.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tovrin {

namespace {

QColor connectionFieldOutline(const QWidget* widget, bool inError) {
    const AppColorTokens& tokens = widgetColorTokens(widget);
    return inError ? tokens.error : tokens.border;
}

} // namespace

ConnectionTextFormFieldWidget::ConnectionTextFormFieldWidget(const QString& name, Options options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)) {
    setObjectName(name);
    const AppColorTokens& tokens = widgetColorTokens(parent);
    auto* label = new ManualConnectionLabelWidget(m_options.label, this);
    label->setObjectName(name + QStringLiteral("Label"));

    m_edit = new OutlinedLineEdit({&connectionFieldOutline}, this);
    m_edit->setObjectName(name + QStringLiteral("Input"));
    m_edit->setPlaceholderText(m_options.hint);
    m_edit->setAccessibleName(m_options.label);
    m_edit->setClearButtonEnabled(false);
    label->setBuddy(m_edit);

    m_errorLabel = new QLabel(this);
    m_errorLabel->setObjectName(name + QStringLiteral("Error"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setFont(Font().w400().s12().toFont(m_errorLabel->font()));
    QPalette errorPalette = m_errorLabel->palette();
    errorPalette.setColor(QPalette::WindowText, tokens.error);
    m_errorLabel->setPalette(errorPalette);
    m_errorLabel->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(label);
    layout->addWidget(m_edit);
    layout->addWidget(m_errorLabel);
    // The form moves focus by calling setFocus on the whole field; the proxy passes it on to the
    // line edit.
    setFocusProxy(m_edit);

    connect(m_edit, &QLineEdit::textChanged, this, [this] { onTextChanged(); });
    connect(m_edit, &QLineEdit::returnPressed, this, [this] {
        if (m_options.onSubmitted) {
            // The copy keeps the callable alive until it returns, even if running it leads to this
            // field being deleted.
            const std::function<void()> submitted = m_options.onSubmitted;
            runGuarded(QStringLiteral("connection field submitted"), submitted);
        }
    });
}

QString ConnectionTextFormFieldWidget::text() const {
    return m_edit->text();
}

void ConnectionTextFormFieldWidget::setFieldText(const QString& text) {
    m_applying = true;
    m_edit->setText(text);
    m_edit->setCursorPosition(static_cast<int>(text.size()));
    m_applying = false;
    // The next edit is compared with this text, although no formatter has seen it.
    m_lastValue = TextEditingValue::withCaretAtEnd(text);
    if (m_validateOnChange) {
        validate();
    }
    Q_EMIT textChangedByAnyone(text);
}

void ConnectionTextFormFieldWidget::onTextChanged() {
    if (m_applying) {
        return;
    }
    // Typing, pasting and accessibility all end here; the formatters decide what the field keeps.
    const int caret = m_edit->cursorPosition();
    const TextEditingValue edited = TextEditingValue::withCaret(m_edit->text(), caret);
    // Starts as the edit itself, which therefore stands if the formatters assign no result.
    TextEditingValue kept = edited;
    runGuarded(QStringLiteral("connection field formatters"),
               [&] { kept = applyTextInputFormatters(m_options.formatters, m_lastValue, edited); });
    // Written back only on a difference, because setText drops the undo history and the selection.
    // A caret change alone counts too: the same text with the caret moved from 3 to 4 is applied
    // again.
    if (kept.text != edited.text || kept.selectionEnd != edited.selectionEnd) {
        m_applying = true;
        m_edit->setText(kept.text);
        m_edit->setCursorPosition(kept.selectionEnd);
        m_applying = false;
    }
    m_lastValue = kept;
    if (m_validateOnChange) {
        validate();
    }
    Q_EMIT textChangedByAnyone(kept.text);
}

bool ConnectionTextFormFieldWidget::validate() {
    // Without a validator any text is valid, and a message still showing is cleared.
    if (!m_options.validator) {
        showError(std::nullopt);
        return true;
    }
    const std::optional<QString> message = failureMessage(m_options.validator->validate(TextValue(m_edit->text())));
    showError(message);
    return !message.has_value();
}

void ConnectionTextFormFieldWidget::showError(const std::optional<QString>& message) {
    m_error = message;
    // m_edit is declared as a QLineEdit, but the constructor makes it an OutlinedLineEdit, which
    // this cast relies on.
    static_cast<OutlinedLineEdit*>(m_edit)->setInError(message.has_value());
    m_errorLabel->setText(message.value_or(QString()));
    m_errorLabel->setVisible(message.has_value());
    m_edit->setAccessibleDescription(message.value_or(QString()));
}

} // namespace tovrin
