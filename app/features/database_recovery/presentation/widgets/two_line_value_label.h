#pragma once

#include <QString>
#include <QWidget>

namespace tovrin {

// A right-aligned value of at most two lines; longer text is cut with an ellipsis at the end of the
// second line (a path or an error text must not push the row apart).
class TwoLineValueLabel final : public QWidget {
    Q_OBJECT
public:
    explicit TwoLineValueLabel(const QString& text, QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    void setText(const QString& text);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int kMaxLines = 2;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The lines drawn at the width, the last one elided when the text does not fit.
    QStringList linesFor(int width) const;

    QString m_text;
};

} // namespace tovrin
