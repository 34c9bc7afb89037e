/*
 * Keeps a label in step with a line edit's length check: a text change runs refresh(), which shows
 * or clears the message and copies it to the field's accessible description. No separate flag is
 * kept, since isOver() reads the label's own text.
 */
#include "features/node_info/presentation/widgets/length_limit_notice.h"

#include "core/presentation/widgets/widget_color_tokens.h"
#include "core/shared/validation/max_length_validator.h"
#include "core/shared/validation/validation_result.h"

#include <QLineEdit>

namespace tovrin {

LengthLimitNotice::LengthLimitNotice(QLineEdit* field, int maxLength, QWidget* parent)
    : QLabel(parent), m_field(field), m_maxLength(maxLength) {
    setObjectName(field->objectName() + QStringLiteral("Limit"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QFont small = font();
    small.setPixelSize(12);
    setFont(small);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, widgetColorTokens(parent != nullptr ? parent : this).error);
    setPalette(colours);
    hide();
    // Every change, typed, pasted or set by assistive technology.
    connect(field, &QLineEdit::textChanged, this, [this] { refresh(); });
    // Covers a field that already holds a long text. A signal sent from here precedes any
    // connection, so an owner reads isOver() for the starting state.
    refresh();
}

std::optional<QString> LengthLimitNotice::messageFor(const QString& text, int maxLength) {
    return failureMessage(MaxLengthValidator(maxLength).validate(text));
}

void LengthLimitNotice::refresh() {
    if (!m_field) {
        return;
    }
    // Read before setText() replaces the text it depends on. With a limit of 50, typing the 51st
    // character emits true, the 52nd emits nothing, and going back to 50 emits false.
    const bool wasOver = isOver();
    const std::optional<QString> message = messageFor(m_field->text(), m_maxLength);
    setText(message.value_or(QString()));
    setVisible(message.has_value());
    m_field->setAccessibleDescription(message.value_or(QString()));
    if (wasOver != message.has_value()) {
        Q_EMIT overChanged(message.has_value());
    }
}

} // namespace tovrin
