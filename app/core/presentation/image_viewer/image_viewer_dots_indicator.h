#pragma once

#include <QWidget>

namespace tovrin {

// One dot per photo: the current one larger and solid white, the others smaller and faint.
class ImageViewerDotsIndicator final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCurrentDot = 8;
    static constexpr int kOtherDot = 6;
    static constexpr int kSpacing = 6;

    explicit ImageViewerDotsIndicator(QWidget* parent = nullptr);

    void setCount(int count, int current);
    int count() const { return m_count; }
    int current() const { return m_current; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_count = 0;
    int m_current = 0;
};

} // namespace tovrin
