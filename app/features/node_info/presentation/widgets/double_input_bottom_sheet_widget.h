#pragma once

#include "core/shared/validation/composite_validator.h"
#include "core/shared/validation/validator_form_extension.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace tovrin {

class BottomSheetTitle;
class DoubleInputTextFieldWidget;
class InkButton;
class KeyboardDoneBar;

// The two-field form of a bottom sheet: a title, two labelled fields and a submit button. Only the
// first field is validated. A valid form hands both texts, trimmed, to the submit function; the sheet
// does not close itself, the submit function does.
class DoubleInputBottomSheetWidget final : public QWidget {
    Q_OBJECT
public:
    using SubmitCallback = std::function<void(const QString& first, const QString& second)>;

    static constexpr qreal kTopCornerRadius = 16;
    static constexpr qsizetype kParameterKeyMaxLength = 50;

    struct Options {
        QString title;
        QString firstLabel;
        std::optional<QString> firstInitialValue;
        QString secondLabel;
        std::optional<QString> secondInitialValue;
        SubmitCallback onSubmit;
        std::optional<FormFieldValidator> firstValidator;
        QString submitLabel;
    };

    explicit DoubleInputBottomSheetWidget(Options options, QWidget* parent = nullptr);

    // A nameplate parameter's key: not empty, then at most 50 characters.
    static TextCompositeValidator parameterKeyValidator();

    DoubleInputTextFieldWidget* firstField() const { return m_first; }
    DoubleInputTextFieldWidget* secondField() const { return m_second; }
    InkButton* submitButton() const { return m_submitButton; }
    BottomSheetTitle* titleBar() const { return m_title; }
    KeyboardDoneBar* keyboardBar() const { return m_keyboardBar; }

public Q_SLOTS:
    // Validates the form; when valid, hands the trimmed texts to the submit function.
    void submit();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SubmitCallback m_onSubmit;
    BottomSheetTitle* m_title = nullptr;
    DoubleInputTextFieldWidget* m_first = nullptr;
    DoubleInputTextFieldWidget* m_second = nullptr;
    InkButton* m_submitButton = nullptr;
    KeyboardDoneBar* m_keyboardBar = nullptr;
};

} // namespace tovrin
