#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace tovrin {

// An indeterminate spinner: an arc that grows, shrinks and turns. It animates only while shown.
class CircularProgressIndicator final : public QWidget {
    Q_OBJECT
public:
    // `side` is the square the widget takes; the ring is drawn `inset` inside it. Without a colour the
    // theme's primary colour is used.
    CircularProgressIndicator(int side, qreal strokeWidth, std::optional<QColor> color = std::nullopt, qreal inset = 0,
                              QWidget* parent = nullptr);

    void setColor(std::optional<QColor> color);
    qreal strokeWidth() const { return m_strokeWidth; }
    qreal inset() const { return m_inset; }
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal m_strokeWidth;
    std::optional<QColor> m_color;
    qreal m_inset;
    QVariantAnimation* m_animation;
};

} // namespace tovrin
