#include "core/presentation/bottom_sheet/input_bottom_sheet.h"

#include "core/presentation/bottom_sheet/bottom_sheet_title.h"
#include "core/presentation/bottom_sheet/sheet_surface.h"
#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/theme/app_color_tokens.h"
#include "core/presentation/widgets/outlined_line_edit.h"
#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/validation/max_length_validator.h"
#include "core/shared/validation/min_length_validator.h"
#include "core/shared/validation/not_empty_validator.h"
#include "core/util/uncaught_error.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <memory>

namespace tovrin {

namespace {

constexpr qreal kSheetCornerRadius = 16;
// The outline of a field in error, named by the design rather than by a token.
const QColor kFieldErrorColor = QColor::fromRgba(0xFFF44336);

// A field's outline: the light border while valid, red when its entry is refused (thicker while it
// has focus).
QColor sheetFieldOutline(const QWidget* widget, bool inError) {
    return inError ? kFieldErrorColor : widgetColorTokens(widget).borderLight;
}

} // namespace

InputBottomSheet::InputBottomSheet(const QString& title, const QString& fieldLabel, SubmitCallback onSubmit,
                                   const std::optional<QString>& initialValue, const QString& buttonLabel,
                                   QWidget* parent)
    : QWidget(parent), m_onSubmit(std::move(onSubmit)),
      m_validate(ValidatorFormExtension::toFormValidator(validator())) {
    setObjectName(QStringLiteral("inputBottomSheet"));
    // The sheet around it takes this name.
    setAccessibleName(title);
    const AppColorTokens& tokens = AppColorTokens::of(this);

    m_title = new BottomSheetTitle(title, this);

    auto* label = new QLabel(fieldLabel, this);
    label->setObjectName(QStringLiteral("inputBottomSheetLabel"));
    label->setFont(Font().w500().s14().toFont(label->font()));
    QPalette labelPalette = label->palette();
    labelPalette.setColor(QPalette::WindowText, tokens.textPrimary);
    label->setPalette(labelPalette);

    m_field = new OutlinedLineEdit({&sheetFieldOutline, true}, this);
    m_field->setObjectName(QStringLiteral("inputBottomSheetField"));
    // Named by its visible label, and tied to it for tools that follow the label relation.
    m_field->setAccessibleName(fieldLabel);
    label->setBuddy(m_field);
    m_field->setText(initialValue.value_or(QString()));
    m_field->setCursorPosition(static_cast<int>(m_field->text().size()));
    m_field->deselect();

    m_errorLabel = new QLabel(this);
    m_errorLabel->setObjectName(QStringLiteral("inputBottomSheetError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setFont(Font().w400().s12().toFont(m_errorLabel->font()));
    QPalette errorPalette = m_errorLabel->palette();
    errorPalette.setColor(QPalette::WindowText, tokens.error);
    m_errorLabel->setPalette(errorPalette);
    m_errorLabel->setContentsMargins(12, 4, 12, 0);
    m_errorLabel->hide();

    m_submitButton = new InkButton(
        buttonLabel, [this] { submit(); }, this);
    m_submitButton->setObjectName(QStringLiteral("inputBottomSheetSubmitButton"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 24);
    layout->setSpacing(0);
    layout->addWidget(m_title);
    layout->addSpacing(16);
    layout->addWidget(label);
    layout->addSpacing(8);
    layout->addWidget(m_field);
    layout->addWidget(m_errorLabel);
    layout->addSpacing(24);
    layout->addWidget(m_submitButton);

    // Messages appear from the first edit on, not before the user has touched the field.
    connect(m_field, &QLineEdit::textEdited, this, [this] { validateAndShow(); });
    connect(m_field, &QLineEdit::returnPressed, this, &InputBottomSheet::submit);
}

TextCompositeValidator InputBottomSheet::validator() {
    return TextCompositeValidator({std::make_shared<NotEmptyValidator>(), std::make_shared<MinLengthValidator>(1),
                                   std::make_shared<MaxLengthValidator>(kMaxLength)});
}

void InputBottomSheet::submit() {
    const QString text = m_field->text();
    // The limits count the entry as typed; only a valid entry is trimmed and handed over.
    const std::optional<QString> message = m_validate(text);
    showError(message);
    if (message.has_value() || !m_onSubmit) {
        return;
    }
    // The callback may close the sheet and with it this widget: keep what it needs on the stack.
    const SubmitCallback callback = m_onSubmit;
    const QString trimmed = text.trimmed();
    runGuarded(QStringLiteral("input sheet submission"), [&callback, &trimmed] { callback(trimmed); });
}

void InputBottomSheet::validateAndShow() {
    showError(m_validate(m_field->text()));
}

void InputBottomSheet::showError(const std::optional<QString>& message) {
    m_error = message;
    static_cast<OutlinedLineEdit*>(m_field)->setInError(message.has_value());
    m_errorLabel->setText(message.value_or(QString()));
    m_errorLabel->setVisible(message.has_value());
    // Read with the field, not only shown under it.
    m_field->setAccessibleDescription(message.value_or(QString()));
}

void InputBottomSheet::paintEvent(QPaintEvent*) {
    SheetSurface::paint(this, kSheetCornerRadius);
}

} // namespace tovrin
