#pragma once

#include "core/presentation/widgets/buttons/ink_button.h"

#include <QColor>
#include <QString>

#include <functional>
#include <optional>

class QLabel;

namespace tovrin {

class CIcon;

// The recovery screens' buttons: an icon before a bold label, centred, in one of three weights —
// raised (filled), outlined (surface with a border) or text (no fill, no border).
class RecoveryButton final : public InkButton {
    Q_OBJECT
public:
    enum class Kind { raised, outlined, text };

    RecoveryButton(Kind kind, const QString& label, const QString& iconAsset, std::function<void()> onTap,
                   QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    // Recolours the label, the icon and (for outlined buttons) the border.
    void setAccentColor(const QColor& color);

    QLabel* textLabel() const { return m_text; }
    CIcon* icon() const { return m_icon; }

private:
    Kind m_kind;
    QLabel* m_text;
    CIcon* m_icon = nullptr;
};

} // namespace tovrin
