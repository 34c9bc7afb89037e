#pragma once

#include <QColor>
#include <QString>

class QFont;
class QLabel;
class QWidget;

namespace tovrin {

// A word-wrapped label in the given font and text colour, named for tests and people (no name when
// empty).
QLabel* styledLabel(const QString& text, const QFont& font, const QColor& color, const QString& name, QWidget* parent);

} // namespace tovrin
