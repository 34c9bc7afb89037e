/*
 * Lays out and paints a value in at most two right-aligned lines. Measuring and painting both go
 * through linesFor, so the height given to the parent layout matches the lines drawn. Nothing is
 * cached: the lines are worked out again from the current text, font and width at each call.
 */
#include "features/database_recovery/presentation/widgets/two_line_value_label.h"

#include <QPainter>
#include <QTextLayout>

namespace tovrin {

TwoLineValueLabel::TwoLineValueLabel(const QString& text, QWidget* parent) : QWidget(parent), m_text(text) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a parent layout would not ask heightForWidth, and the row could not grow
    // to a second line.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TwoLineValueLabel::setText(const QString& text) {
    if (text == m_text) {
        return;
    }
    m_text = text;
    // The size hints depend on the text, so the parent layout has to measure again; update alone
    // would only repaint in the old space.
    updateGeometry();
    update();
}

QStringList TwoLineValueLabel::linesFor(int width) const {
    QStringList lines;
    if (width <= 0 || m_text.isEmpty()) {
        return lines;
    }
    const QFontMetrics metrics(font());
    QString flat = m_text;
    // Line breaks become spaces so that the text wraps as one paragraph. One character replaces
    // one, so positions from the layout still index flat correctly.
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(flat, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (lines.size() < kMaxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        // If the first line ends after 30 characters, the second starts at 30 and receives
        // everything from there, elided only when it is wider than the label.
        if (lines.size() == kMaxLines - 1) {
            // The last line takes the rest of the text, cut to the width.
            lines.append(metrics.elidedText(flat.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        lines.append(flat.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

int TwoLineValueLabel::heightForWidth(int width) const {
    // Empty text or a width of zero yields no lines, but the label still keeps the height of one.
    const int count = std::max<int>(1, static_cast<int>(linesFor(width).size()));
    return count * QFontMetrics(font()).lineSpacing();
}

QSize TwoLineValueLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    // Wide enough for short values on one line; long ones wrap and get cut.
    const int width = std::min(metrics.horizontalAdvance(m_text) + 1, 320);
    // A text 500 pixels wide gives a width of min(501, 320) = 320 and so the height of two lines.
    return QSize(width, heightForWidth(width));
}

QSize TwoLineValueLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    // The label may shrink to 80 pixels, or less for a shorter text, and to one line in height.
    return QSize(std::min(metrics.horizontalAdvance(m_text) + 1, 80), metrics.lineSpacing());
}

void TwoLineValueLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const int lineHeight = QFontMetrics(font()).lineSpacing();
    const QStringList lines = linesFor(width());
    for (int index = 0; index < lines.size(); ++index) {
        painter.drawText(QRect(0, index * lineHeight, width(), lineHeight), Qt::AlignRight | Qt::AlignVCenter,
                         lines.at(index));
    }
}

} // namespace tovrin
