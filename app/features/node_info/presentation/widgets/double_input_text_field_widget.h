#pragma once

#include "core/shared/validation/validator_form_extension.h"

#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace tovrin {

// A one-line form field of the double-input sheet: outlined with the divider colour, in the error
// colour while it shows a message, the message under it. It checks itself on every change once the
// user has changed it, and whenever its form validates. It sets no length limit of its own.
class DoubleInputTextFieldWidget final : public QWidget {
    Q_OBJECT
public:
    enum class KeyboardAction { next, done };

    DoubleInputTextFieldWidget(const QString& initialText, std::optional<FormFieldValidator> validator,
                               KeyboardAction action, std::function<void()> onAction, QWidget* parent = nullptr);

    // The editor itself.
    QLineEdit* input() const { return m_input; }
    QString text() const { return m_input->text(); }
    KeyboardAction keyboardAction() const { return m_action; }
    // The message shown under the field, if any.
    std::optional<QString> errorText() const { return m_error; }

    // Checks the text as a form validation does and shows the result; true when it is valid.
    bool validate();

private:
    void showError(const std::optional<QString>& message);

    std::optional<FormFieldValidator> m_validator;
    KeyboardAction m_action;
    std::function<void()> m_onAction;
    QLineEdit* m_input = nullptr;
    QLabel* m_errorLabel = nullptr;
    std::optional<QString> m_error;
    bool m_userChanged = false;
};

} // namespace tovrin
