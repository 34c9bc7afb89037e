#pragma once

#include <QString>
#include <QTextEdit>

namespace tovrin {

// Read-only text that wraps at word boundaries and, inside a word too long for a line (a URL, a serial
// number), anywhere: it never asks for more width than it is given, so a long word cannot widen the page
// past its window. As high as its text at its width; the text can be selected and copied with the mouse
// and the keyboard.
class SelectableWrappedText final : public QTextEdit {
    Q_OBJECT
public:
    explicit SelectableWrappedText(const QString& text, QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    // The text colour, and the font's pixel size and weight.
    void setTextStyle(const QColor& color, int pixelSize, QFont::Weight weight);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace tovrin
