#include "features/node_info/presentation/widgets/nameplate_parameter_field.h"

#include "core/presentation/widgets/widget_color_tokens.h"

namespace tovrin {

NameplateParameterField::NameplateParameterField(const QString& objectName, const QString& accessibleName,
                                                 QWidget* parent)
    : QLineEdit(parent) {
    setObjectName(objectName);
    setAccessibleName(accessibleName);
    setPlaceholderText(accessibleName);
    setMaxLength(kMaxLength);
    applyFrame();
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
    // The focus frame follows the focus by itself; the error frame wins over it.
    const QString idle = m_error ? tokens.error.name() : tokens.borderLight.name();
    const QString focused = m_error ? tokens.error.name() : tokens.accent.name();
    setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: %3px; padding: 6px 8px; "
                                 "background: %4; color: %5; }"
                                 "QLineEdit:focus { border: 1px solid %2; }")
                      .arg(idle, focused)
                      .arg(kCornerRadius)
                      .arg(tokens.surface.name(), tokens.textPrimary.name()));
}

} // namespace tovrin
