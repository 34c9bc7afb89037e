/*
 * Turns a text edit into a plain label-like block that is as high as its wrapped text. Parent
 * layouts learn the height from heightForWidth(), which both size hints also use. Because the
 * hints depend on the current width, a change of width or text style calls updateGeometry() so
 * that the layout asks again.
 */
#include "features/node_info/presentation/widgets/selectable_wrapped_text.h"

#include <QAbstractTextDocumentLayout>
#include <QResizeEvent>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tovrin {

namespace {
// Before the first layout the width is unknown: a guess that keeps the first size hint modest.
constexpr int kWrappedTextGuessWidth = 300;
} // namespace

SelectableWrappedText::SelectableWrappedText(const QString& text, QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setAcceptRichText(false);
    setPlainText(text);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without scroll bars, text beyond the widget's height has nothing to show it is there, so the
    // reported height must cover every line.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Reached by Tab only as a place to select from; a click selects without stopping there.
    setFocusPolicy(Qt::TabFocus);
    // The document's default margin would indent the text and add to its height.
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    setAccessibleName(text);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Layouts consult heightForWidth() only when the size policy carries this flag.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SelectableWrappedText::setTextStyle(const QColor& color, int pixelSize, QFont::Weight weight) {
    QFont shown = font();
    shown.setPixelSize(pixelSize);
    shown.setWeight(weight);
    setFont(shown);
    // The document is given the same font that heightForWidth() measures with, so that the shown
    // text and the computed height agree.
    document()->setDefaultFont(shown);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::WindowText, color);
    setPalette(palette);
    updateGeometry();
}

// Measures a copy of the document, because setting a text width on the shown one would disturb its
// layout. Each call clones and lays out the whole text, so the cost grows with its length.
int SelectableWrappedText::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    // At least 1, because QTextDocument takes a negative text width as no wrapping at all, which
    // would give the height of unwrapped text.
    const int textWidth = std::max(1, width - margins.left() - margins.right());
    const std::unique_ptr<QTextDocument> laidOut(document()->clone());
    laidOut->setDefaultFont(font());
    laidOut->setTextWidth(textWidth);
    // Rounded up so the last line is not clipped: a layout 50.4 high gives 51, plus the margins.
    return static_cast<int>(std::ceil(laidOut->size().height())) + margins.top() + margins.bottom();
}

QSize SelectableWrappedText::sizeHint() const {
    const int width = this->width() > 0 ? this->width() : kWrappedTextGuessWidth;
    return {width, heightForWidth(width)};
}

QSize SelectableWrappedText::minimumSizeHint() const {
    const int width = this->width() > 0 ? this->width() : kWrappedTextGuessWidth;
    // The zero width lets a layout squeeze the text as narrow as it needs, while the height still
    // fits the current width.
    return {0, heightForWidth(width)};
}

void SelectableWrappedText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // Changes of height alone are ignored, as they do not affect the wrapping and would only cause
    // another layout pass.
    if (event->size().width() != event->oldSize().width()) {
        // A new width may need another number of lines.
        updateGeometry();
    }
}

} // namespace tovrin
