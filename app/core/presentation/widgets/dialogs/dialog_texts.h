#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace tovrin {

// The two texts of a confirmation dialog's content, centred and wrapped: the bold title and the plain
// explanation under it (shown as plain text, never as markup, as it may hold the user's names).
QLabel* dialogTitleLabel(const QString& text, QWidget* parent);
QLabel* dialogTextLabel(const QString& text, QWidget* parent);

} // namespace tovrin
