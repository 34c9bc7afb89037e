/*
 * Breaks a text into a limited number of lines and paints them. linesFor() does the breaking for
 * both heightForWidth() and paintEvent(), so the height asked of the layout matches what is drawn
 * at that width. Nothing is cached: the lines are worked out again at each call from the text, the
 * font and the width.
 */
#include "features/node_info/presentation/widgets/node_info_elided_text.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace tovrin {

NodeInfoElidedText::NodeInfoElidedText(const QString& text, int maxLines, QWidget* parent)
    : QWidget(parent), m_text(text), m_maxLines(std::max(1, maxLines)) {
    // Ignored lets the layout make the widget narrower or wider than its text, so a long text does
    // not widen the parent; the height then follows from the width.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

void NodeInfoElidedText::setText(const QString& text) {
    if (text == m_text) {
        return;
    }
    m_text = text;
    setAccessibleName(text);
    // A new text may need another number of lines, so the layout has to ask for the height again.
    updateGeometry();
    update();
}

void NodeInfoElidedText::setColor(const QColor& color) {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
}

void NodeInfoElidedText::setHorizontalAlignment(Qt::Alignment alignment) {
    // Vertical flags are dropped, because paintEvent adds its own AlignVCenter.
    m_alignment = alignment & Qt::AlignHorizontal_Mask;
    update();
}

QStringList NodeInfoElidedText::linesFor(int width) const {
    QStringList lines;
    if (width <= 0 || m_text.isEmpty()) {
        return lines;
    }
    QString flat = m_text;
    // One character replaces one character, so the positions in flat stay those of the text.
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QFontMetrics metrics(font());
    QTextLayout layout(flat, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (lines.size() < m_maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        const bool last = lines.size() == m_maxLines - 1;
        const bool more = line.textStart() + line.textLength() < flat.size();
        // With one line allowed and a 30-character text that wraps after 12, 0 + 12 < 30 holds at
        // once, and the text from position 0 is elided instead of the 12 characters being shown
        // alone.
        if (last && more) {
            // The last line takes the rest of the text, cut to the width.
            lines.append(metrics.elidedText(flat.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        lines.append(flat.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

int NodeInfoElidedText::heightForWidth(int width) const {
    // An empty text or a width of 0 still takes the height of one line.
    const auto count = std::max<qsizetype>(1, linesFor(width).size());
    return static_cast<int>(count) * QFontMetrics(font()).lineSpacing();
}

QSize NodeInfoElidedText::sizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(m_text), metrics.lineSpacing());
}

QSize NodeInfoElidedText::minimumSizeHint() const {
    return QSize(0, QFontMetrics(font()).lineSpacing());
}

void NodeInfoElidedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QStringList lines = linesFor(width());
    const int lineHeight = QFontMetrics(font()).lineSpacing();
    // Centred, the block of lines sits in the middle of the widget's height; otherwise at its top.
    const bool centred = m_alignment == Qt::AlignHCenter;
    // Two lines of 20 in a height of 68 start at (68 - 40) / 2 = 14. A block taller than the
    // widget starts at 0, so its first line stays visible.
    int y = centred ? std::max(0, (height() - static_cast<int>(lines.size()) * lineHeight) / 2) : 0;
    for (const QString& line : lines) {
        painter.drawText(QRect(0, y, width(), lineHeight), m_alignment | Qt::AlignVCenter, line);
        y += lineHeight;
    }
}

} // namespace tovrin
