#pragma once

#include <QString>

#include <functional>

class QColor;
class QHBoxLayout;
class QLabel;
class QWidget;

namespace tovrin {

// The head row every sheet of the log screens starts with: its title (17 px, bold) and a close button
// (x, 20) named `closeName` and read by its tooltip. The button runs onClose, or dismisses the sheet
// holding `sheetContent` when none is given. A centred title is balanced by a gap as wide as the button.
QHBoxLayout* diagnosticsSheetHeader(QWidget* sheetContent, const QString& title, const QString& closeName,
                                    std::function<void()> onClose = {}, bool centred = false);

// Dismisses the bottom sheet holding the widget, unless it is already going.
void dismissDiagnosticsSheet(QWidget* sheetContent);

// A section heading inside a sheet: upper case, 11 px, bold, spaced out.
QLabel* diagnosticsSheetSection(const QString& text, const QColor& color);

} // namespace tovrin
