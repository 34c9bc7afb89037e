#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

namespace tovrin {

// A text of at most a given number of lines: it wraps at word boundaries (inside a word when
// one word is too long) and the last line that fits is cut with an ellipsis.
class NodeInfoElidedText final : public QWidget {
    Q_OBJECT
public:
    NodeInfoElidedText(const QString& text, int maxLines, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    void setText(const QString& text);
    int maxLines() const { return m_maxLines; }
    void setColor(const QColor& color);
    // Qt::AlignLeft, Qt::AlignHCenter or Qt::AlignRight; the lines then start at the top.
    void setHorizontalAlignment(Qt::Alignment alignment);
    // The lines as drawn at a width.
    QStringList linesFor(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    int m_maxLines;
    Qt::Alignment m_alignment = Qt::AlignHCenter;
};

} // namespace tovrin
