#pragma once

#include "core/presentation/widgets/buttons/ink_button.h"
#include "core/shared/validation/composite_validator.h"
#include "core/shared/validation/validator_form_extension.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace tovrin {

class BottomSheetTitle;

// The one-line text prompt of the application (renaming nodes and templates): a title with an x
// button, a field label, a validated field and a confirm button. A valid entry reaches the submit
// callback trimmed; the sheet does not close itself, the callback decides.
class InputBottomSheet final : public QWidget {
    Q_OBJECT
public:
    using SubmitCallback = std::function<void(const QString&)>;

    static constexpr qsizetype kMaxLength = 100;

    InputBottomSheet(const QString& title, const QString& fieldLabel, SubmitCallback onSubmit,
                     const std::optional<QString>& initialValue, const QString& buttonLabel, QWidget* parent = nullptr);

    // Not empty, at least one and at most 100 characters, the first failure winning.
    static TextCompositeValidator validator();

    QLineEdit* field() const { return m_field; }
    InkButton* submitButton() const { return m_submitButton; }
    BottomSheetTitle* titleBar() const { return m_title; }
    // The message shown under the field, if any.
    std::optional<QString> errorText() const { return m_error; }

public Q_SLOTS:
    // Validates the field as it stands and hands its trimmed text to the callback when valid.
    void submit();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void validateAndShow();
    void showError(const std::optional<QString>& message);

    SubmitCallback m_onSubmit;
    FormFieldValidator m_validate;
    BottomSheetTitle* m_title = nullptr;
    QLineEdit* m_field = nullptr;
    QLabel* m_errorLabel = nullptr;
    InkButton* m_submitButton = nullptr;
    std::optional<QString> m_error;
};

} // namespace tovrin
