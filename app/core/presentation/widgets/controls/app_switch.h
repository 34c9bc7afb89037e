#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>

class QVariantAnimation;

namespace tovrin {

// A 44×24 pill switch with an 18×18 white knob. It holds no state of its own: a click reports the
// negated value to the callback, and the owner sets the new value, which animates over 200 ms.
class AppSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    AppSwitch(bool value, std::function<void(bool)> onChanged, QColor activeColor, QWidget* parent = nullptr);

    bool value() const { return m_value; }
    void setValue(bool value);
    void setOnChanged(std::function<void(bool)> onChanged);
    QColor activeColor() const { return m_activeColor; }
    // The knob where it is drawn now (mid-animation it lies between its two ends).
    QRectF knobRect() const;
    QColor trackColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool m_value;
    std::function<void(bool)> m_onChanged;
    QColor m_activeColor;
    qreal m_progress; // 0 = off, 1 = on
    bool m_keyboardFocus = false;
    QVariantAnimation* m_animation;
};

} // namespace tovrin
