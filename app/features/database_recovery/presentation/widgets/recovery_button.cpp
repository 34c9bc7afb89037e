/*
 * Builds the inside of a button from its kind, an icon asset and a label, then gives the parts one
 * shared content colour. The constructor sets the fill for the kind and leaves the content colour
 * to the same method that callers use to recolour the button later.
 */
#include "features/database_recovery/presentation/widgets/recovery_button.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"
#include "core/presentation/widgets/icons/c_icon.h"
#include "core/presentation/widgets/widget_color_tokens.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tovrin {

RecoveryButton::RecoveryButton(Kind kind, const QString& label, const QString& iconAsset, std::function<void()> onTap,
                               QWidget* parent)
    : InkButton(label, std::move(onTap), parent), m_kind(kind) {
    const AppColorTokens& tokens = widgetColorTokens(parent);
    QColor content = tokens.onPrimary;
    switch (kind) {
    case Kind::raised:
        setFillColor(tokens.primary);
        break;
    case Kind::outlined:
        content = tokens.primary;
        setFillColor(tokens.surface);
        setBorder(InkButtonBorder{tokens.border, 1});
        break;
    case Kind::text:
        content = tokens.primary;
        setFillColor(QColor(Qt::transparent));
        break;
    }

    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addStretch(1);
    // An empty asset name means a button without an icon; m_icon then stays null, and so does
    // icon().
    if (!iconAsset.isEmpty()) {
        m_icon = new CIcon(20, iconAsset, content, row);
        layout->addWidget(m_icon, 0, Qt::AlignVCenter);
    }
    m_text = new QLabel(label, row);
    m_text->setFont(Font().w700().s16().toFont(font()));
    // Inside a button the label would otherwise take the button's text role and colour.
    m_text->setForegroundRole(QPalette::WindowText);
    layout->addWidget(m_text, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    setChild(row);
    // Has to come last, because it writes to the label and, if there is one, the icon.
    setAccentColor(content);
}

// Safe to call repeatedly, as each call replaces the earlier colour. The fill is left as the kind
// set it.
void RecoveryButton::setAccentColor(const QColor& color) {
    setContentColor(color);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, color);
    m_text->setPalette(palette);
    if (m_icon != nullptr) {
        m_icon->setTint(color);
    }
    // Raised and text buttons are given no border here.
    if (m_kind == Kind::outlined) {
        setBorder(InkButtonBorder{color, 1});
    }
}

} // namespace tovrin
