#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>
#include <optional>

namespace tovrin {

class InkRipple;

// A round icon button: the SVG at `iconSize`, tinted when a tint is given, with `padding` around it,
// a circular ripple and no background of its own.
class SvgIconButton : public QAbstractButton {
    Q_OBJECT
public:
    SvgIconButton(qreal iconSize, QString assetPath, std::function<void()> onTap,
                  std::optional<QColor> tint = std::nullopt, int padding = 6, QWidget* parent = nullptr);

    void setOnTap(std::function<void()> onTap);
    void setTint(std::optional<QColor> tint);
    qreal iconSize() const { return m_iconSize; }
    int padding() const { return m_padding; }
    const QString& assetPath() const { return m_assetPath; }
    const std::optional<QColor>& tint() const { return m_tint; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    qreal m_iconSize;
    QString m_assetPath;
    std::function<void()> m_onTap;
    std::optional<QColor> m_tint;
    int m_padding;
    bool m_keyboardFocus = false;
    InkRipple* m_ripple;
};

} // namespace tovrin
