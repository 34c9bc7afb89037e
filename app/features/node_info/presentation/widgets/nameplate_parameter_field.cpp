/*
 * A line edit that picks its frame and shadow from three things: an error set from outside, a text
 * over the limit, and the focus. Changes of the first two go through applyFrame, which rebuilds
 * the style sheet and the shadow; a focus change only switches the shadow, since the style sheet
 * has its own focus rule.
 */
#include "features/node_info/presentation/widgets/nameplate_parameter_field.h"

#include "core/presentation/widgets/widget_color_tokens.h"

#include <QGraphicsDropShadowEffect>

namespace tovrin {

NameplateParameterField::NameplateParameterField(const QString& objectName, const QString& accessibleName,
                                                 QWidget* parent)
    : QLineEdit(parent) {
    setObjectName(objectName);
    setAccessibleName(accessibleName);
    setPlaceholderText(accessibleName);
    // No cap: a text past the limit is kept, shows the error frame and is told under the field.
    connect(this, &QLineEdit::textChanged, this, [this] {
        const bool over = text().size() > kMaxLength;
        // The frame is rebuilt only when the limit is crossed, such as on going from 50 to 51 or
        // back, not on each key typed. The size counts UTF-16 units, so an emoji outside the basic
        // plane counts as two.
        if (over != m_overLimit) {
            m_overLimit = over;
            applyFrame();
        }
    });
    m_shadow = new QGraphicsDropShadowEffect(this);
    m_shadow->setBlurRadius(1);
    m_shadow->setOffset(0, 1);
    m_shadow->setColor(widgetColorTokens(this).shadow);
    setGraphicsEffect(m_shadow);
    // Has to come after the shadow is made, because applyFrame goes through updateShadow, which
    // uses m_shadow.
    applyFrame();
}

void NameplateParameterField::updateShadow() {
    m_shadow->setEnabled(!m_error && !m_overLimit && !hasFocus());
}

bool NameplateParameterField::showsShadow() const {
    return m_shadow->isEnabled();
}

void NameplateParameterField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // The base handler runs first, and the shadow is then set from the new focus state.
    updateShadow();
}

void NameplateParameterField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    updateShadow();
}

void NameplateParameterField::setShowsError(bool error) {
    if (m_error == error) {
        return;
    }
    m_error = error;
    applyFrame();
}

void NameplateParameterField::applyFrame() {
    const AppColorTokens& tokens = widgetColorTokens(this);
    updateShadow();
    // The focus frame follows the focus by itself; the error frame wins over it.
    const bool error = m_error || m_overLimit;
    const QString idle = error ? tokens.error.name() : tokens.borderLight.name();
    const QString focused = error ? tokens.error.name() : tokens.accent.name();
    // The order of the arg calls matters: the first fills %1 and %2 together, and each later call
    // fills the lowest numbers still left, so the radius goes to %3 and the last two colours to %4
    // and %5.
    setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: %3px; padding: 6px 8px; "
                                 "background: %4; color: %5; }"
                                 "QLineEdit:focus { border: 1px solid %2; }")
                      .arg(idle, focused)
                      .arg(kCornerRadius)
                      .arg(tokens.surface.name(), tokens.textPrimary.name()));
}

} // namespace tovrin
