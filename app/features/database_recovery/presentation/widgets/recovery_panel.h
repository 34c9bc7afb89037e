#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

namespace tovrin {

// A rounded box with a thin border (the cards and bordered panels of the recovery screens). Its
// children are laid out by whoever fills it.
class RecoveryPanel : public QWidget {
    Q_OBJECT
public:
    explicit RecoveryPanel(QWidget* parent = nullptr);

    // Default: borderLight around a surface fill.
    void setBorderColor(const QColor& color);
    void setFillColor(const QColor& color);

    static constexpr qreal kRadius = 12;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> m_border;
    std::optional<QColor> m_fill;
};

} // namespace tovrin
