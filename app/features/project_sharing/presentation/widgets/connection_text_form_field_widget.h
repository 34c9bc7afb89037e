#pragma once

#include "core/shared/validation/composite_validator.h"
#include "features/project_sharing/presentation/state/connection_text_formatters.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace tovrin {

// One labelled field of the manual connection form: the label, a rounded field showing the hint, and
// the field's message under it. Every change of the text, typed, pasted or set through accessibility,
// passes the field's formatters; text set with setFieldText does not.
class ConnectionTextFormFieldWidget final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString label;
        QString hint;
        std::optional<TextCompositeValidator> validator;
        TextInputFormatterList formatters;
        // Run when the user confirms the field (Return).
        std::function<void()> onSubmitted;
    };

    ConnectionTextFormFieldWidget(const QString& name, Options options, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return m_edit; }
    QString text() const;
    // Sets the text as it is, caret at its end, without the formatters.
    void setFieldText(const QString& text);

    // Shows the validator's message (or hides it); whether the text is valid.
    bool validate();
    // From now on every change is validated at once (after the form first showed a message).
    void setValidateOnChange(bool on) { m_validateOnChange = on; }
    std::optional<QString> errorMessage() const { return m_error; }

Q_SIGNALS:
    void textChangedByAnyone(const QString& text);

private:
    void onTextChanged();
    void showError(const std::optional<QString>& message);

    Options m_options;
    QLineEdit* m_edit = nullptr;
    QLabel* m_errorLabel = nullptr;
    TextEditingValue m_lastValue;
    std::optional<QString> m_error;
    bool m_applying = false;
    bool m_validateOnChange = false;
};

} // namespace tovrin
