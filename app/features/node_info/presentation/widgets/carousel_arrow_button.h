#pragma once

#include <QAbstractButton>
#include <QString>

#include <functional>

namespace tovrin {

// The round arrow button laid over a horizontal strip of photos: a 32 × 32 circle of the surface colour
// at 90 % opacity holding the 20-point icon. Without a tap action it is disabled and its icon muted.
class CarouselArrowButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSize = 32;
    static constexpr int kIconSize = 20;

    CarouselArrowButton(QString iconAsset, std::function<void()> onTap, QWidget* parent = nullptr);

    const QString& iconAsset() const { return m_iconAsset; }
    // None disables the button.
    void setOnTap(std::function<void()> onTap);
    bool hasTapAction() const { return static_cast<bool>(m_onTap); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_iconAsset;
    std::function<void()> m_onTap;
};

} // namespace tovrin
