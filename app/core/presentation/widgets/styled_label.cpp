/*
 * Makes a word-wrapped label and colours it through a copy of its own palette, changing only the
 * WindowText role that QLabel draws text with. The given parent owns the label.
 */
#include "core/presentation/widgets/styled_label.h"

#include <QFont>
#include <QLabel>

namespace tovrin {

QLabel* styledLabel(const QString& text, const QFont& font, const QColor& color, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    if (!name.isEmpty()) {
        label->setObjectName(name);
    }
    label->setFont(font);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace tovrin
