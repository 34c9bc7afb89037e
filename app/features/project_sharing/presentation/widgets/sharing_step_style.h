#pragma once

#include <QColor>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

namespace tovrin {

class CTextStyle;

// The look the join-flow steps share: their colours, labels, buttons and info boxes.
class SharingStepStyle {
public:
    SharingStepStyle() = delete;

    static constexpr int kButtonHeight = 44;
    static constexpr int kBoxRadius = 10;

    // The success green of the progress bar and the check icons.
    static QColor success();
    // The warning colour of the error block's alert icon.
    static QColor warning();

    // A plain-text, word-wrapped label; centred unless told otherwise, in the secondary colour when asked.
    static QLabel* label(const QString& objectName, const QString& text, const CTextStyle& style, QWidget* parent,
                         bool secondary = false, bool centred = true);
    // A centred, word-wrapped plain-text label in the given colour.
    static QLabel* colouredLabel(const QString& objectName, const QString& text, const CTextStyle& style, QColor color,
                                 QWidget* parent);
    // Full-width filled button in the primary colour; its text is its accessible name.
    static QPushButton* primaryButton(const QString& objectName, const QString& text, QWidget* parent);
    // Full-width outlined button; its text is its accessible name.
    static QPushButton* outlinedButton(const QString& objectName, const QString& text, QWidget* parent);
    // A rounded, softly filled box for a step's details.
    static QFrame* infoBox(const QString& objectName, QWidget* parent);
    // A frameless scroll area for a step taller than the dialog may be, on the dialog's own surface. It
    // takes no keyboard stop of its own, and brings the control that gets the keyboard into view.
    static QScrollArea* stepScroll(const QString& objectName, QWidget* parent);
};

} // namespace tovrin
